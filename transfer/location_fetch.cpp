#include "transfer/location_fetch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "net/connect_race.h"
#include "net/lookup.h"
#include "transfer/block_fill.h"
#include "transfer/split_fetch.h"
#include "win32/log_text.h"

namespace transfer {

namespace {

// Ends the payload wherever it is: the install is over, or the disk refused.
bool EndsEverywhere(http::Cause cause) {
    return cause == http::Cause::kOk || cause == http::Cause::kCancelled ||
           cause == http::Cause::kDeadline || cause == http::Cause::kWriteFailed;
}

// Why a location's first hop was not reached in a race.
http::Cause UnreachedCause(net::RaceFailure failure) {
    switch (failure) {
        case net::RaceFailure::kRefused:
            return http::Cause::kConnectRefused;
        case net::RaceFailure::kNoAddress:
            return http::Cause::kNoAddress;
        case net::RaceFailure::kStopped:
            return http::Cause::kCancelled;
        case net::RaceFailure::kFailed:
            return http::Cause::kConnectFailed;
        case net::RaceFailure::kNone:
        case net::RaceFailure::kTimedOut:
            break;
    }
    return http::Cause::kConnectTimedOut;
}

// How a race over locations ended.
struct Reach {
    std::size_t winner = 0;  // its place among those raced; their number when none was reached
    // Per location raced: kOk for the winner and for those it left still to start or pending
    // behind it, otherwise why it was not reached.
    std::vector<http::Cause> failures;
    http::Cause cause = http::Cause::kOk;  // none reached: why (kCancelled, kDeadline included)
    Millis took{0};
};

// Whether the locations can be raced by their first hop: only when the attempt goes direct
// alone, the first hop then being each location's own host. Through a proxy it is the proxy, the
// same for every location: what lies behind it shows only in the proxy's answer. With a proxy
// after direct the race cannot speak for the attempt either: direct unreached says nothing of the
// proxy, which the attempt itself would go on to.
bool MayRace(const PayloadTarget& target) {
    if (target.routes == nullptr) {
        return true;
    }
    const http::RouteList routes = target.routes->ForAttempt();
    return std::all_of(routes.begin(), routes.end(),
                       [](const http::ProxyRoute& route) { return route.direct(); });
}

std::string PortText(const Target& where) {
    return std::to_string(where.port != 0 ? where.port : where.secure ? 443 : 80);
}

// The race itself: each location's host looked up on a thread of its own and its addresses
// raced (net::RaceRoutes), location k due policy.stagger after location k - 1, the first
// connect answered winning. Its socket is closed at once (the fetch connects again, as every
// attempt does); the connects still pending close with the race, and a look-up nobody waits for
// ends on its own thread. Bounded by the connect bound and the time left of the install, and
// ended within net::kStopCheckMs of target.cancel.
Reach RaceLocations(const PayloadTarget& target, const LocationOrder& order,
                    const std::vector<std::size_t>& raced, RetryEnv& env,
                    const ProgressBudget& budget, int timeoutMs) {
    std::vector<net::Lookup> lookups;
    std::vector<const net::Lookup*> routes;
    lookups.reserve(raced.size());
    for (const std::size_t i : raced) {
        lookups.push_back(net::Lookup::Start(order.base(i).host, PortText(order.base(i))));
        routes.push_back(&lookups.back());
    }
    const int left = static_cast<int>(std::clamp<long long>(
        std::chrono::duration_cast<Millis>(budget.End() - env.Now()).count(), 0, 0x7FFFFFFF));
    net::RaceTiming timing;
    timing.timeoutMs = std::min(timeoutMs, left);
    timing.routeDelayMs =
        static_cast<int>(std::clamp<long long>(order.policy().stagger.count(), 0, 0x7FFFFFFF));
    const auto start = std::chrono::steady_clock::now();
    const net::RouteRaceResult race =
        net::RaceRoutes(routes, timing, target.cancel != nullptr ? target.cancel->flag() : nullptr);
    Reach reach;
    reach.took = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start);
    reach.winner = race.socket.valid() ? race.route : raced.size();
    for (std::size_t k = 0; k < raced.size(); ++k) {
        const net::RaceFailure failure =
            k < race.failures.size() ? race.failures[k] : net::RaceFailure::kNone;
        reach.failures.push_back(failure == net::RaceFailure::kNone ? http::Cause::kOk
                                                                    : UnreachedCause(failure));
    }
    if (reach.winner == raced.size()) {
        reach.cause = race.failure == net::RaceFailure::kStopped ? http::Cause::kCancelled
                      : reach.took.count() >= left               ? http::Cause::kDeadline
                                                                 : UnreachedCause(race.failure);
    }
    return reach;
}

// What a payload keeps from one location to the next.
struct Tour {
    std::vector<Standing> standing;
    int used = 0;            // attempts, at every location
    int fruitlessRaces = 0;  // races that reached no location
};

// Another location than `but` can still be tried.
bool OthersLeft(const Tour& tour, std::size_t but, bool freshOnly) {
    for (std::size_t i = 0; i < tour.standing.size(); ++i) {
        const Standing s = tour.standing[i];
        if (i != but && (s == Standing::kFresh || (!freshOnly && s != Standing::kOver))) {
            return true;
        }
    }
    return false;
}

void Report(AttemptObserver* observer, const LocationRecord& record) {
    if (observer != nullptr) {
        observer->Located(record);
    }
}

LocationRecord Record(const PayloadTarget& target, const LocationOrder& order, std::size_t i,
                      LocationEvent event) {
    LocationRecord record;
    record.payload = target.name;
    record.url = DescribeTarget(order.base(i));
    record.event = event;
    return record;
}

// The race's line, and each location it did not reach: unreached, or over once the races that
// reach none have run the retry policy's course.
void Settle(const PayloadTarget& target, const LocationOrder& order, const LocationStep& step,
            const Reach& reach, const TransferRetryPolicy& policy, Tour& tour,
            AttemptObserver* observer) {
    const bool none = reach.winner == step.locations.size();
    if (observer != nullptr) {
        observer->Noted(
            std::string("reach payload=") + target.name +
            " raced=" + std::to_string(step.locations.size()) + " won=" +
            (none ? std::string("-") : DescribeTarget(order.base(step.locations[reach.winner]))) +
            " cause=" + http::CauseName(reach.cause) + " ms=" + std::to_string(reach.took.count()));
    }
    const bool ended =
        reach.cause == http::Cause::kCancelled || reach.cause == http::Cause::kDeadline;
    if (none && !ended) {
        ++tour.used;
        ++tour.fruitlessRaces;
    }
    const bool over = tour.fruitlessRaces >= policy.maxAttempts;
    for (std::size_t k = 0; k < step.locations.size(); ++k) {
        const http::Cause failure = reach.failures[k];
        // A race the install's end cut short says nothing of the locations.
        if (failure == http::Cause::kOk || ended) {
            continue;
        }
        const std::size_t i = step.locations[k];
        tour.standing[i] = over ? Standing::kOver : Standing::kUnreached;
        LocationRecord record = Record(target, order, i, LocationEvent::kUnreached);
        record.outcome.cause = failure;
        record.outcome.attempts = tour.used;
        Report(observer, record);
    }
}

// The pause after a race that reached no location, as after a failed connect; false when there
// is none (out of time, or the install ended: then kCancelled).
bool WaitAfterRace(const TransferRetryPolicy& policy, const Tour& tour, RetryEnv& env,
                   const ProgressBudget& budget, FetchOutcome& outcome) {
    const Millis wait = WaitBefore(policy, tour.fruitlessRaces, -1, env.Jitter());
    if (env.Now() + wait > budget.End()) {
        return false;
    }
    if (!env.Wait(wait)) {
        outcome.cause = http::Cause::kCancelled;
        return false;
    }
    return true;
}

}  // namespace

LocationOrder::LocationOrder(std::vector<Target> bases, const LocationPolicy& policy)
    : bases_(std::move(bases)), policy_(policy), tampered_(bases_.size(), false) {}

std::vector<std::size_t> LocationOrder::Order() const {
    const std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::size_t> order;
    for (const bool late : {false, true}) {
        for (std::size_t i = 0; i < bases_.size(); ++i) {
            if (tampered_[i] == late) {
                order.push_back(i);
            }
        }
    }
    return order;
}

void LocationOrder::Tampered(std::size_t i) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (i < tampered_.size()) {
        tampered_[i] = true;
    }
}

bool IsTampering(http::Cause cause) {
    return cause == http::Cause::kHtmlAnswer || cause == http::Cause::kSizeMismatch ||
           cause == http::Cause::kDigestMismatch;
}

std::string DescribeLocation(const LocationRecord& r) {
    const FetchOutcome& o = r.outcome;
    std::string line = std::string("location payload=") + r.payload + " url=" + r.url;
    const std::string attempts = " attempts=" + std::to_string(o.attempts);
    if (r.event == LocationEvent::kBack) {
        line += " outcome=back after=";
        line += r.after == Standing::kGaveWay ? "gave-way" : "unreached";
        return line + attempts;
    }
    line += " outcome=";
    switch (r.event) {
        case LocationEvent::kUnreached:
            line += "unreached";
            break;
        case LocationEvent::kGaveWay:
            line += "gave-way";
            break;
        case LocationEvent::kEnded:
        case LocationEvent::kBack:
            line += o.cause == http::Cause::kOk ? "ok" : r.setAside ? "set-aside" : "ended";
            break;
    }
    line += std::string(" cause=") + http::CauseName(o.cause);
    line += " status=" + std::to_string(o.status) + attempts;
    if (r.event == LocationEvent::kGaveWay) {
        line += " no-progress=" + std::to_string(r.slow);
    }
    if (IsTampering(o.cause)) {
        line += " tampered last=" + win::QuotedLogValue(DescribeTarget(o.last), false);
        line += " status-line=" + win::QuotedLogValue(o.evidence.statusLine, false);
        line += " content-type=" + win::QuotedLogValue(o.evidence.contentType, false);
        line += " content-length=" + std::to_string(o.evidence.contentLength);
        line += " body=" + win::QuotedLogValue(o.evidence.bodyStart, false);
    }
    return line;
}

namespace {

// One payload's call, as each step of it needs it.
struct Call {
    const PayloadTarget& target;
    std::string_view fileName;
    LocationOrder& order;
    ResumableSink& sink;
    const TransferRetryPolicy& policy;
    RetryEnv& env;
    ProgressBudget& budget;
    AttemptObserver* observer;
    int timeoutMs;
};

// Races the step's locations: the one reached, or none (then `outcome` says why and `goOn`
// whether another race follows, after its wait).
std::optional<std::size_t> RaceStep(const Call& c, const LocationStep& step, Tour& tour,
                                    FetchOutcome& outcome, bool& goOn) {
    const Reach reach =
        RaceLocations(c.target, c.order, step.locations, c.env, c.budget, c.timeoutMs);
    Settle(c.target, c.order, step, reach, c.policy, tour, c.observer);
    if (reach.winner < step.locations.size()) {
        return step.locations[reach.winner];
    }
    outcome = {};
    outcome.cause = reach.cause;
    outcome.attempts = tour.used;
    goOn = reach.cause != http::Cause::kCancelled && reach.cause != http::Cause::kDeadline;
    // The unreached are over after the last of those races: no wait for them.
    if (goOn && tour.fruitlessRaces < c.policy.maxAttempts) {
        goOn = WaitAfterRace(c.policy, tour, c.env, c.budget, outcome);
    }
    return std::nullopt;
}

// Fetches from location `next` through its retries, and logs how it ended; true when another
// location follows.
bool FetchAt(const Call& c, std::size_t next, bool back, Tour& tour, FetchOutcome& outcome) {
    if (back) {
        LocationRecord record = Record(c.target, c.order, next, LocationEvent::kBack);
        record.after = tour.standing[next];
        record.outcome.attempts = tour.used;
        Report(c.observer, record);
    }
    tour.standing[next] = Standing::kOver;
    const bool othersLeft = OthersLeft(tour, next, false);
    PayloadTarget here = c.target;
    here.where = Within(c.order.base(next), c.fileName);
    // With another location to go to, a wrong digest is not worth a second download here.
    here.digestRetry = !othersLeft;
    // One not tried yet can take over from a location that does not move the file on.
    here.giveWay = !back && OthersLeft(tour, next, true) ? &c.order.policy() : nullptr;
    TransferRetryPolicy rest = c.policy;
    rest.maxTotalAttempts = c.policy.maxTotalAttempts - tour.used;
    outcome = FetchAtLocation(here, DescribeTarget(c.order.base(next)), c.sink, rest, c.env,
                              c.budget, c.observer, c.timeoutMs);
    tour.used += outcome.attempts;
    outcome.attempts = tour.used;
    if (IsTampering(outcome.cause)) {
        c.order.Tampered(next);
    }
    LocationRecord record = Record(c.target, c.order, next, LocationEvent::kEnded);
    record.outcome = outcome;
    const bool goOn = !EndsEverywhere(outcome.cause) && othersLeft &&
                      tour.used < c.policy.maxTotalAttempts && !c.budget.Expired(c.env.Now());
    if (goOn && outcome.gaveWay) {
        tour.standing[next] = Standing::kGaveWay;
        record.event = LocationEvent::kGaveWay;
        record.slow = c.order.policy().giveWayAfter;
    }
    record.setAside = goOn;
    Report(c.observer, record);
    return goOn;
}

}  // namespace

FetchOutcome FetchFromLocations(const PayloadTarget& target, std::string_view fileName,
                                LocationOrder& order, ResumableSink& sink,
                                const TransferRetryPolicy& policy, RetryEnv& env,
                                ProgressBudget& budget, AttemptObserver* observer, int timeoutMs) {
    const Call call{target, fileName, order, sink, policy, env, budget, observer, timeoutMs};
    FetchOutcome outcome;
    outcome.cause = http::Cause::kRefusedInput;  // no location at all
    Tour tour;
    tour.standing.assign(order.size(), Standing::kFresh);
    // Bounded: each round races (and one that reaches none is an attempt) or fetches (and a
    // location fetched is over, or gives way once, and the attempts are capped).
    for (bool goOn = true; goOn && tour.used < policy.maxTotalAttempts;) {
        // Asked afresh each time: another payload may have caught one tampering meanwhile.
        const LocationStep step = NextLocationStep(order.Order(), tour.standing, order.policy());
        if (step.kind == LocationStep::Kind::kNone) {
            break;
        }
        std::optional<std::size_t> next = step.locations.front();
        if (step.kind == LocationStep::Kind::kRace && MayRace(target)) {
            next = RaceStep(call, step, tour, outcome, goOn);
        }
        if (next) {
            goOn = FetchAt(call, *next, step.back, tour, outcome);
        }
    }
    return outcome;
}

}  // namespace transfer
