// The biggest payload over several connections: once its first answer shows that the server
// serves ranges of the object under a validator that every range request can carry, the rest
// of it is fetched in ranges at once, each on a connection of its own with its own resumes and
// routes (FetchWithRetries with Range and If-Range), a range that ends early taking over half
// of the largest one still running, every attempt counted against the payload's one cap. A 200
// to a range request, another validator or another Content-Range (another total included) is
// proof of another object: every range ends, and the payload is fetched again from zero on one
// connection, never a file made of two versions. Any other end of a range (a status, a reset,
// a stall, an attempt that brings nothing) ends the split alone: the first connection carries
// the rest of the file, and the host is not split again in the run. Portable.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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

// The hosts whose split ended without proof of another object, shared by the payloads of one
// run: none of them is split again in it.
class UnsplitHosts {
  public:
    void Add(const std::string& host);
    bool Holds(const std::string& host) const;

  private:
    mutable std::mutex lock_;
    std::vector<std::string> hosts_;
};

// What splitting a payload needs.
struct SplitSetup {
    SplitPolicy policy = kSplit;
    ConnectionSlots* slots = nullptr;  // null: never split
    RangeStore* store = nullptr;       // null: never split
    UnsplitHosts* unsplit = nullptr;   // null: this payload's own splits alone are remembered
};

// FetchWithRetries for `target` into `sink`, split as above when target.split allows it and
// the payload is above the policy's threshold. Each range's attempts are logged as those of
// the payload "NAME:rN"; the split, each take-over and an end of the ranges go to
// observer->Noted. `sink` is the payload's own: the first range is its first connection. The
// calling thread drives the split: the first connection's retries run on a thread of their
// own, and each fact its answers show (ranges served, a whole answer to a resumed range, its
// range done) is acted on here; the ranges' connections end with target.cancel. The outcome's
// attempts are the first connection's and every range's together.
FetchOutcome FetchPayload(const PayloadTarget& target, ResumableSink& sink,
                          const TransferRetryPolicy& policy, RetryEnv& env, ProgressBudget& budget,
                          AttemptObserver* observer, int timeoutMs = http::kIoTimeoutMs);

}  // namespace transfer
