// The digests of a payload whose blocks are pinned: each block checked against its own digest
// the moment its last byte is written, in whatever order the blocks come, and the whole file's
// digest taken over the verified blocks from its start as they join up. A block that fails is
// forgotten (its bytes are to be fetched again) and noted; the blocks verified stay held.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cache/block_map.h"
#include "staging/sha256.h"

namespace staging {

class BlockDigest {
  public:
    // Told of each block the moment it is verified, with its bytes, from the thread that
    // completed it (outside the digest's lock).
    class Listener {
      public:
        virtual ~Listener() = default;
        virtual void Held(std::size_t index, const char* data, std::size_t len) = 0;
    };

    // `file` is read back through (ReadFile at an offset: it needs read access) for a block
    // whose bytes did not come in order from one writer, and for verified blocks the whole
    // digest reaches only after their bytes went by; it stays the caller's. `pins` holds one
    // digest for each cache::kBlockSize block of the `size` bytes (BlockCount(size) of them).
    BlockDigest(HANDLE file, std::int64_t size, std::span<const Sha256Digest> pins);
    ~BlockDigest();
    BlockDigest(const BlockDigest&) = delete;
    BlockDigest& operator=(const BlockDigest&) = delete;

    // Called by any thread once bytes [offset, offset + len) of the file hold `data`: a block's
    // bytes are hashed from `data` while they come in order from its start, and the block is
    // checked once all of them are written. Bytes of a block held already are ignored. False
    // once the digest is unusable: a read back failed, a piece lay beyond the size, no hasher
    // could be had.
    bool Wrote(std::int64_t offset, const char* data, std::size_t len);
    // The digest of the whole file once every block is verified; nothing before that (the
    // blocks held stay held), or when unusable. Called once the writers are done.
    std::optional<Sha256Digest> Finish();
    // Every block forgotten, from byte 0 again. Called, as Finish, once the writers are done.
    void Reset();

    // From now on each block verified goes to `listener` too (null: to none); it outlives the
    // writes.
    void Listen(Listener* listener);

    // Which blocks are held: verified, written.
    cache::BlockMap Held() const;
    std::int64_t heldBytes() const;
    // The offsets of the blocks that failed their digest since the last call, in the order found.
    std::vector<std::int64_t> TakeFailed();
    // How many blocks failed their digest since it was made.
    std::size_t failedCount() const;

  private:
    // A block while its bytes are written.
    struct Pending {
        std::int64_t hashed = 0;   // bytes from its start fed to the hasher, in order
        std::int64_t written = 0;  // bytes written by every writer
        bool busy = false;         // a writer is hashing a piece of it outside the lock
        bool inOrder = true;       // every byte so far came to the hasher in order
        std::unique_ptr<Sha256Hasher> hasher;
        // Its bytes as hashed, for the whole digest when it joins the verified start.
        std::unique_ptr<char[]> copy;
    };

    bool WrotePiece(std::size_t index, std::int64_t at, const char* data, std::int64_t n);
    bool Check(std::size_t index, Pending& block);
    bool ReadBlock(std::size_t index, char* into);
    bool Drain();
    void WaitIdle();
    // Blocks' buffers, kept for the next block rather than freed: a fresh one costs its pages'
    // first touch each time.
    std::unique_ptr<char[]> TakeBuffer();
    void GiveBuffer(std::unique_ptr<char[]> buffer);
    static constexpr std::size_t kSpareBuffers = 4;

    const HANDLE file_;
    const std::int64_t size_;
    const std::span<const Sha256Digest> pins_;
    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE idle_ = CONDITION_VARIABLE_INIT;  // busy_ went to 0
    int busy_ = 0;                                       // threads working outside the lock
    cache::BlockMap held_;
    std::map<std::size_t, Pending> pending_;
    std::vector<std::int64_t> failed_;
    std::size_t failedCount_ = 0;
    // The whole digest: fed the verified blocks [0, joined_) in order, by one thread at a time.
    std::optional<Sha256Hasher> whole_;
    std::size_t joined_ = 0;
    bool joining_ = false;
    Listener* listener_ = nullptr;
    // The bytes of the verified block at joined_, kept for the whole digest.
    std::unique_ptr<char[]> joinable_;
    std::vector<std::unique_ptr<char[]>> spare_;
    std::size_t joinableIndex_ = 0;
    std::optional<Sha256Digest> done_;
    bool broken_ = false;
};

}  // namespace staging
