// When a payload's transfer is tried again, from where, and after how long: the policy as data,
// apart from the loop that applies it (payload_fetch.h), so a table test can pin it.
#pragma once

#include <chrono>
#include <cstdint>

#include "http/transfer_cause.h"

namespace transfer {

using Millis = std::chrono::milliseconds;

struct TransferRetryPolicy {
    // Per payload, the first one included, counting only attempts that brought no byte not held
    // before: on a link that cuts most connections every attempt still moves the file on, and
    // giving up on it would throw that progress away.
    int maxAttempts = 5;
    int maxTotalAttempts = 40;    // with progress or without
    Millis firstWait{1000};       // doubles with each retry ...
    Millis maxWait{20000};        // ... up to this, then drawn from [0, it] (full jitter)
    Millis maxRetryAfter{60000};  // a server asking for a longer pause is not retried
    // The install's time without progress (progress_budget.h): once no payload's file has
    // moved on for this long, no retry starts and the attempts under way end (kDeadline). A
    // transfer that keeps above the rate floor is never cut by it, however long the file takes.
    Millis budget{600000};
    // The rate floor: an attempt whose average over any rateWindow (once the first has passed)
    // stays below minRate ends as stalled. 1 KiB/s over a minute: the slowest mobile links in
    // use (GPRS and weak 2G, a few KB/s, shared by the three payloads at once) stay above it,
    // and a minute smooths over a handover's pause; a server that trickles a kibibyte every
    // half minute, which the per-wait bound lets through, is cut after a minute. A wrong call
    // costs one reconnect that resumes, never a byte held.
    std::int64_t minRate = 1024;  // bytes per second
    Millis rateWindow{60000};
    Millis progressEvery{10000};  // an attempt still moving bytes is logged this often
};
inline constexpr TransferRetryPolicy kTransferRetry{};

// What an ended attempt leaves for the next one.
enum class Next {
    kDone,      // the payload is complete and checked
    kResume,    // retry, asking for the bytes not yet held (when they can be trusted)
    kFromZero,  // retry from byte 0: the held bytes are no longer usable
    kFinal,     // give up on this payload
};

// The decision for an attempt that ended with `cause` (`status` for kStatus). `resumed` says
// whether it asked for a range; `digestRetried` whether a fresh attempt after a wrong digest
// was already made.
Next Decide(http::Cause cause, int status, bool resumed, bool digestRetried);

// The pause before retry number `retry` (1 for the first retry; attempts that made progress do
// not raise it): with a Retry-After (ms, >= 0)
// exactly that, otherwise a draw of `jitter` (in [0, 1)) over [0, min(maxWait, firstWait *
// 2^(retry-1))]. Negative when the server asked for more than maxRetryAfter.
Millis WaitBefore(const TransferRetryPolicy& policy, int retry, std::int64_t retryAfterMs,
                  double jitter);

}  // namespace transfer
