// A payload whose blocks are pinned keeps every block it has verified: when it moves on to
// another location (or its first bytes came from elsewhere), that location is asked only for
// the runs of blocks still missing, each a range request of its own under no validator (every
// block is checked against its own digest, so no other version can pass), and the whole file
// is checked at the end. Portable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/payload_fetch.h"
#include "transfer/split_policy.h"

namespace transfer {

// The staged file of a payload whose blocks are pinned, as the fetch of its missing blocks
// sees it.
class BlockStore {
  public:
    virtual ~BlockStore() = default;
    // Bytes of the blocks verified and held; 0: nothing to keep.
    virtual std::int64_t heldBytes() = 0;
    // The runs of blocks still to be fetched, in order. The writers of the whole file (its digest
    // thread) are stopped first, so nothing else writes while they are filled.
    virtual std::vector<ByteRange> Missing() = 0;
    // Bytes [offset, offset + len) of the payload, written and their blocks checked as they
    // complete. False when the write or the check failed.
    virtual bool WriteAt(std::int64_t offset, const char* data, std::size_t len) = 0;
    // Once every run is written: whether every block is held and the file is the payload
    // (its whole digest).
    virtual bool Verify() = 0;
    // The offsets of the blocks that failed their digest since the last call.
    virtual std::vector<std::int64_t> TakeFailed() = 0;
};

// Fetches the runs of blocks `store` lacks from target.where, one after the other on one
// connection each, each through the retries of FetchWithRetries with its own range; kOk once
// the whole file verifies, kDigestMismatch when a block came wrong again (the location served it
// wrong), or the cause a run ended with. The attempts of all the runs count together.
FetchOutcome FetchMissingBlocks(const PayloadTarget& target, BlockStore& store,
                                const TransferRetryPolicy& policy, RetryEnv& env,
                                ProgressBudget& deadline, AttemptObserver* observer,
                                int timeoutMs = http::kIoTimeoutMs);

// The payload at one location: only its missing blocks when target.blocks holds some (again
// from zero, as a whole, when the location does not serve them as ranges), otherwise the whole
// payload (FetchPayload). Each block found bad there goes to observer->Noted as
// "block payload=NAME offset=N location=URL bad", `url` the location's base.
FetchOutcome FetchAtLocation(const PayloadTarget& target, std::string_view url, ResumableSink& sink,
                             const TransferRetryPolicy& policy, RetryEnv& env,
                             ProgressBudget& deadline, AttemptObserver* observer,
                             int timeoutMs = http::kIoTimeoutMs);

}  // namespace transfer
