// A digest that runs beside the transfer: the bytes are copied into a few blocks that a thread
// of its own feeds to the hasher (or, for a payload whose blocks are pinned, to its
// BlockDigest, which checks each block and takes the whole digest), so the next receive need not
// wait for the digest.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <optional>

#include "staging/block_digest.h"
#include "staging/sha256.h"
#include "win32/scoped_win.h"

namespace staging {

class HashPipe {
  public:
    // With `blocks`, the bytes go there from offset 0 on, in order, instead of to a hasher of
    // its own; it stays the caller's.
    explicit HashPipe(BlockDigest* blocks = nullptr);
    ~HashPipe();
    HashPipe(const HashPipe&) = delete;
    HashPipe& operator=(const HashPipe&) = delete;

    // Takes the next bytes (copied); waits while every block is still being digested. Without
    // its thread or blocks (none could be had) it digests them at once instead.
    bool Push(const void* data, std::size_t len);
    // The digest of every byte pushed, or nothing after a failed step (or, with blocks, while
    // a block is not verified). Ends the pipe.
    std::optional<Sha256Digest> Finish();

  private:
    static DWORD WINAPI ThreadEntry(LPVOID self);
    void Drain();
    void Stop();
    bool Digest(const void* data, std::size_t len);

    static constexpr std::size_t kBlocks = 4;
    static constexpr std::size_t kBlockSize = 1u << 20;

    Sha256Hasher hasher_;
    BlockDigest* const digestBlocks_;
    std::int64_t digested_ = 0;                // bytes digested, by the one thread that digests
    std::unique_ptr<unsigned char[]> blocks_;  // kBlocks * kBlockSize
    std::size_t sizes_[kBlocks] = {};
    std::size_t head_ = 0;   // oldest filled block
    std::size_t count_ = 0;  // filled blocks
    bool closed_ = false;
    bool failed_ = false;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE filled_ = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE emptied_ = CONDITION_VARIABLE_INIT;
    win::UniqueHandle thread_;
};

}  // namespace staging
