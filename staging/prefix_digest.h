// The digest of a payload that several threads write in pieces, out of order: SHA-256 over the
// bytes [0, n) that have become contiguous, taken as they do, so the whole file's digest is
// ready when its last piece lands instead of after reading it all again.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "staging/sha256.h"

namespace staging {

class PrefixDigest {
  public:
    // `file` is read back through (ReadFile at an offset: it needs read access, and its file
    // pointer moves) and stays the caller's; `size` is the payload's, pinned.
    PrefixDigest(HANDLE file, std::int64_t size);
    ~PrefixDigest();
    PrefixDigest(const PrefixDigest&) = delete;
    PrefixDigest& operator=(const PrefixDigest&) = delete;

    // Called by any thread once bytes [offset, offset + len) of the file hold `data`. Bytes
    // that go on from the hashed prefix are hashed from `data`; others are noted, and read
    // back from the file once the prefix reaches them. Bytes written again must be the same.
    // False once the digest is unusable: a read back failed or came short, a piece lay beyond
    // the size, or it was finished (until Reset).
    bool Wrote(std::int64_t offset, const char* data, std::size_t len);
    // Bytes hashed so far: [0, prefix()).
    std::int64_t prefix() const;
    // The digest of the whole file once prefix() reaches the size; nothing before that or
    // when unusable. Ends the digest. Called once the writers are done: a thread still
    // hashing is waited for.
    std::optional<Sha256Digest> Finish();
    // From byte 0 again, every noted piece and any failure forgotten. Called, as Finish, once
    // the writers of the pieces to forget are done.
    void Reset();

  private:
    void Note(std::int64_t start, std::int64_t end);
    bool Drain();
    void WaitIdle();

    // One block at most per read back, from one buffer, allocated at the first.
    static constexpr std::int64_t kBlockSize = std::int64_t{1} << 20;

    const HANDLE file_;
    const std::int64_t size_;
    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE idle_ = CONDITION_VARIABLE_INIT;  // hashing_ went false
    // Fed by one thread at a time, the one that set hashing_, outside the lock.
    std::optional<Sha256Hasher> hasher_;
    std::unique_ptr<char[]> block_;
    // Pieces written beyond the prefix: start -> end, apart from each other, none touching the
    // prefix while no thread hashes. As many as the runs of bytes written, however many pieces.
    std::map<std::int64_t, std::int64_t> noted_;
    std::int64_t prefix_ = 0;
    bool hashing_ = false;
    bool failed_ = false;
};

}  // namespace staging
