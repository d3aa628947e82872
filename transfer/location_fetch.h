// One payload from several download locations: the build's own first, then its fallbacks, each
// through the retries of FetchWithRetries. A location that ends in a final cause for a payload
// is set aside for it and the next is tried from zero; one caught tampering with its answer (an
// HTML page, another size, a body that fails the digest) goes last for every payload. Any
// location, plain HTTP included, can only deliver the pinned bytes or be caught.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/download_location.h"
#include "transfer/payload_fetch.h"

namespace transfer {

// The download locations of an install, shared by every payload (each may be asked from any
// payload's thread).
class LocationOrder {
  public:
    // `bases` in the build's order of preference: URLs ending in "/", the payload names appended.
    explicit LocationOrder(std::vector<Target> bases);

    std::size_t size() const { return bases_.size(); }
    const Target& base(std::size_t i) const { return bases_[i]; }
    // The order a payload tries them in now: as built, those found tampering moved last.
    std::vector<std::size_t> Order() const;
    // Location `i` answered a payload with something else than it: later payloads try it last.
    void Tampered(std::size_t i);

  private:
    std::vector<Target> bases_;
    mutable std::mutex lock_;
    std::vector<bool> tampered_;
};

// Whether `cause` says the location answered with something else than the payload: a page in
// its place, another size, bytes that fail the digest.
bool IsTampering(http::Cause cause);

// One location's outcome for one payload, as the log records it.
struct LocationRecord {
    const char* payload = "";
    std::string url;  // the location's base URL, never with user information
    FetchOutcome outcome;
    bool setAside = false;  // the next location is tried
};

// "location payload=NAME url=URL outcome=ok|set-aside|ended cause=C status=S attempts=N", and for
// a tampered answer its evidence: " last="URL" status-line="..." content-type="..."
// content-length=N body="..."" (quotes, backslashes and bytes outside printable ASCII escaped;
// the last URL quoted too, a redirect may have chosen it). URL, the base, is the installer's own.
std::string DescribeLocation(const LocationRecord& record);

// Fetches `fileName` from the locations in `order` until one gives it, complete and verified,
// or none is left. `target` carries the payload's size, name, cancel signal and routes (its host
// and path are each location's). The install's budget and policy.maxTotalAttempts hold across
// the locations together; cancelled, the budget run out, or a failed write end at once, at any
// location. Each location's outcome goes to observer->Located.
FetchOutcome FetchFromLocations(const PayloadTarget& target, std::string_view fileName,
                                LocationOrder& order, ResumableSink& sink,
                                const TransferRetryPolicy& policy, RetryEnv& env,
                                ProgressBudget& budget, AttemptObserver* observer,
                                int timeoutMs = http::kIoTimeoutMs);

}  // namespace transfer
