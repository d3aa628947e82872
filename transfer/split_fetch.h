// The biggest payload over several connections: once its first answer shows that the server
// serves ranges of the object under a validator, the rest of it is fetched in ranges at once,
// each on a connection of its own with its own retries, resumes and routes (FetchWithRetries
// with Range and If-Range), a range that ends early taking over half of the largest one still
// running. A 200 to a range request, another validator or another Content-Range ends every
// range of the payload, and it is fetched again from zero on one connection: never a file made
// of two versions. Portable.
#pragma once

#include <cstdint>
#include <mutex>

#include "transfer/payload_fetch.h"
#include "transfer/split_policy.h"

namespace transfer {

// The staged file as the ranges of one payload write it, from several threads at once.
class RangeStore {
  public:
    virtual ~RangeStore() = default;
    // Bytes [offset, offset + len) of the payload: written, and digested once the file's
    // contiguous start reaches them. False when the write or the digest failed.
    virtual bool WriteAt(std::int64_t offset, const char* data, std::size_t len) = 0;
    // Once every byte is written: whether the file is the payload (size and digest).
    virtual bool Verify() = 0;
    // Every piece written is forgotten by the digest (the file itself is emptied by the
    // payload's own Seek(0)).
    virtual void Reset() = 0;
};

// Connections to the download host beyond each payload's own, all payloads together.
class ConnectionSlots {
  public:
    explicit ConnectionSlots(int count) : free_(count > 0 ? count : 0) {}
    // Takes as many as are free, up to `n`; how many were taken.
    int TakeUpTo(int n);
    void Give(int n = 1);
    int free() const;

  private:
    mutable std::mutex lock_;
    int free_;
};

// What splitting a payload needs.
struct SplitSetup {
    SplitPolicy policy = kSplit;
    ConnectionSlots* slots = nullptr;  // null: never split
    RangeStore* store = nullptr;       // null: never split
};

// FetchWithRetries for `target` into `sink`, split as above when target.split allows it and
// the payload is above the policy's threshold. Each range's attempts are logged as those of
// the payload "NAME:rN"; the split, each take-over and an end of the ranges go to
// observer->Noted. `sink` is the payload's own: the first range is its first connection. The
// calling thread drives the split: the first connection's retries run on a thread of their
// own, and each fact its answers show (ranges served, a whole answer to a resumed range, its
// range done) is acted on here; the ranges' connections end with target.cancel.
FetchOutcome FetchPayload(const PayloadTarget& target, ResumableSink& sink,
                          const TransferRetryPolicy& policy, RetryEnv& env, ProgressBudget& budget,
                          AttemptObserver* observer, int timeoutMs = http::kIoTimeoutMs);

}  // namespace transfer
