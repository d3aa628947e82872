// One payload from several download locations: the build's own first, then its fallbacks, each
// through the retries of FetchWithRetries. The locations not tried yet are raced by their first
// hop (location_policy.h): the first whose connect is answered is fetched, so one whose connects
// go unanswered holds up the next by a stagger and costs none of the payload's attempts. A
// location that ends in a final cause for a payload is set aside for it and the next is tried
// from zero; one that answers but does not move the file on gives way to one not tried yet and
// comes back once those have failed; one caught tampering with its answer (an HTML page,
// another size, a body that fails the digest) goes last for every payload. Any location, plain
// HTTP included, can only deliver the pinned bytes or be caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/download_location.h"
#include "transfer/location_policy.h"
#include "transfer/payload_fetch.h"

namespace transfer {

// The download locations of an install, shared by every payload (each may be asked from any
// payload's thread).
class LocationOrder {
  public:
    // `bases` in the build's order of preference: URLs ending in "/", the payload names appended.
    explicit LocationOrder(std::vector<Target> bases, const LocationPolicy& policy = kLocations);

    std::size_t size() const { return bases_.size(); }
    const LocationPolicy& policy() const { return policy_; }
    const Target& base(std::size_t i) const { return bases_[i]; }
    // The order a payload tries them in now: as built, those found tampering moved last.
    std::vector<std::size_t> Order() const;
    // Location `i` answered a payload with something else than it: later payloads try it last.
    void Tampered(std::size_t i);

  private:
    std::vector<Target> bases_;
    LocationPolicy policy_;
    mutable std::mutex lock_;
    std::vector<bool> tampered_;
};

// Whether `cause` says the location answered with something else than the payload: a page in
// its place, another size, bytes that fail the digest.
bool IsTampering(http::Cause cause);

// What befell one location for one payload, as the log records it.
enum class LocationEvent : std::uint8_t {
    kEnded,      // its retries ended: complete, set aside, or the payload ended there
    kUnreached,  // raced, and not reached (outcome.cause: why; a connect still pending when
                 // another's was answered is kConnectTimedOut)
    kGaveWay,    // it did not move the file on, and another takes over
    kBack,       // it is tried again, having given way or gone unreached (`after`)
};

struct LocationRecord {
    const char* payload = "";
    std::string url;  // the location's base URL, never with user information
    LocationEvent event = LocationEvent::kEnded;
    FetchOutcome outcome;               // attempts: the payload's so far, at every location
    bool setAside = false;              // kEnded: the next location is tried
    Standing after = Standing::kFresh;  // kBack: how it stood
    int slow = 0;  // kGaveWay: the attempts in a row that did not move the file on
};

// "location payload=NAME url=URL outcome=ok|set-aside|ended cause=C status=S attempts=N", and for
// a tampered answer its evidence: " last="URL" status-line="..." content-type="..."
// content-length=N body="..."" (quotes, backslashes and bytes outside printable ASCII escaped;
// the last URL quoted too, a redirect may have chosen it). URL, the base, is the installer's own.
// The other events: "outcome=unreached cause=C status=0 attempts=N", "outcome=gave-way cause=C
// status=S attempts=N no-progress=K" and "outcome=back after=gave-way|unreached attempts=N".
std::string DescribeLocation(const LocationRecord& record);

// Fetches `fileName` from the locations in `order` until one gives it, complete and verified,
// or none is left. `target` carries the payload's size, name, cancel signal and routes (its host
// and path are each location's). The install's budget and policy.maxTotalAttempts hold across
// the locations together; cancelled, the budget run out, or a failed write end at once, at any
// location. Several locations not tried yet are raced (order.policy()) when the attempt goes
// direct alone: through a proxy the first hop is the proxy's, the same for every location, and
// with a proxy after direct an unreached direct says nothing of it, so they are tried in turn. A
// race that reaches none costs the payload one attempt (and the retry policy's wait before the
// next); after policy.maxAttempts of those the unreached locations are over. Each location's events
// go to observer->Located, each race to observer->Noted ("reach payload=NAME raced=N won=URL|-
// cause=C ms=T").
FetchOutcome FetchFromLocations(const PayloadTarget& target, std::string_view fileName,
                                LocationOrder& order, ResumableSink& sink,
                                const TransferRetryPolicy& policy, RetryEnv& env,
                                ProgressBudget& budget, AttemptObserver* observer,
                                int timeoutMs = http::kIoTimeoutMs);

}  // namespace transfer
