#include "transfer/payload_fetch.h"

#include <algorithm>
#include <cstdio>

#include "win32/log_text.h"

namespace transfer {

namespace {

constexpr int kProxyAuthenticationRequired = 407;

// Resumes from `offset` under the validator RFC 9110 13.1.5 asks for (a strong entity tag, or
// the date when there is none), leaving out one that would not fit the request: a tag too long
// to send gives way to the date, checked against the tag on the answer; with neither the file
// starts again from zero. A server's choice of validator never makes a request we refuse.
void Resume(http::Request& request, const http::Validators& held, std::int64_t offset) {
    request.offset = offset;
    if (!held.etag.empty()) {
        request.ifRange = held.etag;
        if (http::RequestFits(request)) {
            return;
        }
        request.heldEtag = held.etag;
    }
    if (!held.lastModified.empty()) {
        request.ifRange = held.lastModified;
        if (http::RequestFits(request)) {
            return;
        }
    }
    request.offset = 0;
    request.ifRange.clear();
    request.heldEtag.clear();
}

// The attempt got no answer from its first hop: the route, not the server, is at fault.
bool NoAnswer(const http::Result& result) {
    if (result.status != 0) {
        return false;
    }
    switch (result.cause) {
        case http::Cause::kSendFailed:
        case http::Cause::kReset:
        case http::Cause::kStalled:
        case http::Cause::kShortBody:
        case http::Cause::kBadFraming:
            return true;
        default:
            return false;
    }
}

// The proxy refused the tunnel, or what came through the one it opened was no TLS.
bool TunnelFailed(const http::Result& result) {
    return result.cause == http::Cause::kTunnelRefused ||
           result.cause == http::Cause::kTunnelBroken;
}

// How a failed tunnel reads among the skipped routes: a refusal with the proxy's status.
std::string TunnelSkip(const http::Result& result) {
    if (result.cause == http::Cause::kTunnelRefused) {
        return "tunnel-refused-" + std::to_string(result.status);
    }
    return http::CauseName(result.cause);
}

// RFC 9110 15.6.3, 15.6.4, 15.6.5: the gateway statuses a proxy sends of its own when it cannot
// get the answer; through a proxy they say the route failed, whoever sent them.
bool GatewayFailure(const http::ProxyRoute& route, int status) {
    return !route.direct() && (status == 502 || status == 503 || status == 504);
}

// The route as one word, so the log line stays KEY=VALUE pairs.
std::string RouteWord(const http::ProxyRoute& route) {
    return LoggedRoute(route, ':');
}

void Skip(std::string& skipped, const http::ProxyRoute& route, const char* why) {
    if (!skipped.empty()) {
        skipped += ',';
    }
    skipped += RouteWord(route) + "=" + why;
}

// Reports the body's progress as the log records it.
class ProgressReport final : public http::TransferProgress {
  public:
    ProgressReport(AttemptObserver* observer, const PayloadTarget& target, int number,
                   const http::Request& request)
        : observer_(observer), target_(target), number_(number), request_(request) {}
    void Progressed(std::size_t route, std::int64_t bodyStart, std::int64_t bytes,
                    std::int64_t ms) override {
        ProgressRecord record;
        record.payload = target_.name;
        record.number = number_;
        if (route < request_.routes.size()) {
            record.route = request_.routes[route];
        }
        record.held = bodyStart + bytes;
        record.size = target_.size;
        record.bytes = bytes;
        record.took = Millis(ms);
        observer_->Progressed(record);
    }

  private:
    AttemptObserver* observer_;
    const PayloadTarget& target_;
    int number_;
    const http::Request& request_;
};

// One attempt: a race over the plan's live routes until one reaches a server, again without a
// proxy that wanted credentials. The route taken goes to `route`, the routes that got nowhere
// before it to `skipped`; the plan learns which worked and which are dead.
http::Result TryRoutes(http::Request& request, http::BodySink& sink, RouteChooser* plan,
                       http::ProxyRoute& route, std::string& skipped) {
    if (plan == nullptr) {
        route = {};
        return http::Get(request, sink);
    }
    http::Result result;
    // Each round leaves out at least one route: bounded by their number.
    while (!request.routes.empty()) {
        result = http::Get(request, sink);
        const http::RouteList tried = request.routes;
        route = tried[result.route];
        http::RouteList rest;
        for (std::size_t i = 0; i < tried.size(); ++i) {
            const http::Cause failure = result.routeFailures[i];
            const bool ended =
                failure == http::Cause::kCancelled || failure == http::Cause::kDeadline;
            if (failure != http::Cause::kOk && !ended) {
                plan->Dead(tried[i]);
            }
            if (i == result.route) {
                continue;
            }
            if (failure != http::Cause::kOk) {
                Skip(skipped, tried[i], http::CauseName(failure));
            } else {
                rest.push_back(tried[i]);
            }
        }
        // A proxy that will not open a tunnel to the host, or opens one through which no TLS
        // comes: the next route, within the attempt.
        if (TunnelFailed(result) && !route.direct()) {
            plan->Dead(route);
            if (!rest.empty()) {
                Skip(skipped, route, TunnelSkip(result).c_str());
                request.routes = std::move(rest);
                continue;
            }
            return result;
        }
        if (result.cause == http::Cause::kStatus && result.status == kProxyAuthenticationRequired &&
            !route.direct()) {
            plan->Refused(route);
            if (!rest.empty()) {
                Skip(skipped, route, "status-407");
                request.routes = std::move(rest);
                continue;
            }
            return result;
        }
        if (NoAnswer(result) || GatewayFailure(route, result.status)) {
            plan->Dead(route);
        } else if (result.status != 0) {
            plan->Worked(route);
        }
        return result;
    }
    return result;
}

}  // namespace

std::string LoggedRoute(const http::ProxyRoute& route, char between) {
    if (route.direct()) {
        return "direct";
    }
    return std::string("proxy") + between + win::QuotedLogValue(http::UrlHost(route.host), false) +
           ":" + std::to_string(route.port);
}

std::string DescribeAttempt(const AttemptRecord& r) {
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, " status=%d bytes=%lld ms=%lld", r.result.status,
                  static_cast<long long>(r.result.bytes), static_cast<long long>(r.took.count()));
    std::string line = "attempt payload=";
    line += r.payload;
    line += " n=" + std::to_string(r.number);
    line += " route=" + RouteWord(r.route);
    if (!r.skipped.empty()) {
        line += " skipped=" + r.skipped;
    }
    line += " address=" + (r.result.address.empty() ? std::string("-") : r.result.address);
    line += " range=" + std::to_string(r.offset) + "-" +
            (r.end > 0 ? std::to_string(r.end - 1) : std::string());
    line += " cause=";
    line += http::CauseName(r.outcome);
    line += numbers;
    if (r.result.retryAfterMs >= 0) {
        line += " retry-after=" + std::to_string(r.result.retryAfterMs);
    }
    line += r.waitNext.count() < 0 ? std::string(" wait=none")
                                   : " wait=" + std::to_string(r.waitNext.count());
    if (!r.result.tls.empty()) {
        line += " " + r.result.tls;
    }
    return line;
}

std::string DescribeAttemptStart(const AttemptRecord& r) {
    return std::string("attempt-start payload=") + r.payload + " n=" + std::to_string(r.number) +
           " range=" + std::to_string(r.offset) + "-" +
           (r.end > 0 ? std::to_string(r.end - 1) : std::string());
}

std::string DescribeRedirect(const RedirectRecord& r) {
    std::string line = "redirect payload=";
    line += r.payload;
    line += " n=" + std::to_string(r.number) + " status=" + std::to_string(r.status);
    line += " from=" + win::QuotedLogValue(r.from, false);
    line += " to=" + (r.to.empty() ? std::string("-") : win::QuotedLogValue(r.to, false));
    if (r.cause != http::Cause::kOk) {
        line += std::string(" refused=") + http::CauseName(r.cause);
    }
    return line;
}

std::string DescribeProgress(const ProgressRecord& r) {
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, " held=%lld of=%lld bytes=%lld ms=%lld",
                  static_cast<long long>(r.held), static_cast<long long>(r.size),
                  static_cast<long long>(r.bytes), static_cast<long long>(r.took.count()));
    return std::string("progress payload=") + r.payload + " n=" + std::to_string(r.number) +
           " route=" + RouteWord(r.route) + numbers;
}

namespace {

// The install's budget as one payload's attempts see it: each body byte written is progress,
// and the transfer under way reads where the budget ends as its deadline on the real clock.
class BudgetWatch final : public http::MovingDeadline {
  public:
    BudgetWatch(ProgressBudget& budget, RetryEnv& env) : budget_(budget), env_(env) {}
    std::chrono::steady_clock::time_point At() const override {
        // The time left on env's clock, from now on the real one the transfer is timed by.
        const auto left = std::max(budget_.End() - env_.Now(), RetryEnv::Clock::duration::zero());
        const auto now = std::chrono::steady_clock::now();
        return left < std::chrono::steady_clock::time_point::max() - now
                   ? now + left
                   : std::chrono::steady_clock::time_point::max();
    }
    void Moved() { budget_.Moved(env_.Now()); }
    // Whether a pause of `wait` from now ends within the budget as it stands.
    bool Fits(Millis wait) { return env_.Now() + wait <= budget_.End(); }

  private:
    ProgressBudget& budget_;
    RetryEnv& env_;
};

// The attempt's sink as the transfer sees it: every byte written tells the budget. It offers no
// splice (Linux), which would write past it; no sink of a payload offers one anyway.
class ProgressSink final : public http::BodySink {
  public:
    ProgressSink(http::BodySink& sink, BudgetWatch& watch) : sink_(sink), watch_(watch) {}
    bool Begin() override { return sink_.Begin(); }
    bool Seek(std::int64_t offset) override { return sink_.Seek(offset); }
    void Answered(const http::AnswerFacts& facts) override { sink_.Answered(facts); }
    bool Write(const char* data, std::size_t len) override {
        if (len > 0) {
            watch_.Moved();
        }
        return sink_.Write(data, len);
    }
    bool End() override { return sink_.End(); }
    std::int64_t Wanted() const override { return sink_.Wanted(); }

  private:
    http::BodySink& sink_;
    BudgetWatch& watch_;
};

// What the loop keeps from one attempt to the next.
struct RetryState {
    http::Validators held;      // of the answer whose bytes the sink holds
    bool fromZero = true;       // the next attempt asks for the whole file
    bool digestRetried = true;  // the one fresh attempt for a wrong digest has been spent
    Target current;             // where the next attempt goes, redirects followed
    int redirects = 0;          // in a row
    std::int64_t furthest = 0;  // the most bytes ever held
    int fruitless = 0;          // attempts that brought nothing new
    int slow = 0;               // attempts in a row that did not move the file on
    bool gaveWay = false;       // another location takes over
};

// The request of one attempt, to where the last one led, with the policy's floors, ended where
// the install's budget runs out.
http::Request BuildRequest(const PayloadTarget& target, const Target& current,
                           const TransferRetryPolicy& policy, const BudgetWatch& budget,
                           int timeoutMs) {
    http::Request request;
    request.target = current;
    request.expectedSize = target.size;
    request.timeoutMs = timeoutMs;
    request.cancel = target.cancel;
    request.minBytesPerSecond = policy.minRate;
    request.rateWindowMs =
        static_cast<int>(std::clamp<long long>(policy.rateWindow.count(), 0, 0x7FFFFFFF));
    request.progressEveryMs =
        static_cast<int>(std::clamp<long long>(policy.progressEvery.count(), 1, 0x7FFFFFFF));
    request.until = &budget;
    if (target.routes != nullptr) {
        request.routes = target.routes->ForAttempt();
    }
    return request;
}

// From the bytes the sink holds, unless the file starts again or is complete already.
void ResumeHeld(http::Request& request, const RetryState& state, const ResumableSink& sink,
                const PayloadTarget& target) {
    if (target.end > 0) {
        request.offset = sink.size();  // a run of blocks: the rest of it, whatever is held
        request.end = target.end;
        return;
    }
    if (!state.fromZero && sink.size() > 0 && sink.size() < target.size) {
        Resume(request, state.held, sink.size());
    }
}

// One attempt over the routes, timed on env's clock, its progress told to the observer and its
// bytes to the budget.
AttemptRecord Attempt(http::Request& request, ResumableSink& sink, const PayloadTarget& target,
                      int number, RetryEnv& env, BudgetWatch& budget, AttemptObserver* observer) {
    ProgressReport progress(observer, target, number, request);
    if (observer != nullptr) {
        request.progress = &progress;
    }
    const RetryEnv::Clock::time_point start = env.Now();
    AttemptRecord record;
    record.payload = target.name;
    record.number = number;
    record.offset = request.offset;
    record.end = request.end;
    if (observer != nullptr) {
        observer->Starting(record);
    }
    ProgressSink counted(sink, budget);
    record.result = TryRoutes(request, counted, target.routes, record.route, record.skipped);
    record.took = std::chrono::duration_cast<Millis>(env.Now() - start);
    request.progress = nullptr;
    return record;
}

// The attempt's cause once a complete body has been checked; a whole answer's validators are
// now those of the bytes held. A transfer cut off by target.cancel already says kCancelled
// (http::Get).
http::Cause VerifyAttempt(const AttemptRecord& record, ResumableSink& sink, RetryState& state) {
    http::Cause cause = record.result.cause;
    if (record.result.bodyStart == 0 && record.result.bytes > 0) {
        state.held = record.result.validators;  // a whole answer began the file again
    }
    if (cause == http::Cause::kOk && !sink.Verify()) {
        cause = sink.VerifyFailure();
    }
    return cause;
}

void RecordOutcome(FetchOutcome& outcome, const AttemptRecord& record, http::Cause cause,
                   const Target& current, const ResumableSink& sink) {
    outcome.cause = cause;
    outcome.status = record.result.status;
    outcome.attempts = record.number;
    outcome.last = current;
    outcome.evidence = record.result.evidence;
    if (cause == http::Cause::kDigestMismatch) {
        outcome.evidence.bodyStart = sink.Peek(http::kEvidenceBytes);
    }
}

void Log(AttemptObserver* observer, const AttemptRecord& record) {
    if (observer != nullptr) {
        observer->Attempted(record);
    }
}

// Whether the attempts so far, `number` of this loop's, leave the policy another: counted over
// every loop of the payload when they share a count.
bool AttemptsLeft(const PayloadTarget& target, const TransferRetryPolicy& policy, int number) {
    return (target.attempts != nullptr ? target.attempts->load() : number) <
           policy.maxTotalAttempts;
}

// Counts the next attempt in a shared count: false when the payload's other loops have spent
// it meanwhile (this loop's own are checked by AttemptsLeft before it goes on).
bool TakeAttempt(const PayloadTarget& target, const TransferRetryPolicy& policy) {
    if (target.attempts == nullptr || target.attempts->fetch_add(1) < policy.maxTotalAttempts) {
        return true;
    }
    target.attempts->fetch_sub(1);
    return false;
}

enum class RedirectStep { kNone, kFollowed, kEnded };

// An answer that sends the payload elsewhere: followed at once (a redirect is an answer, not a
// failure) while allowed and attempts are left, logged either way.
RedirectStep FollowRedirect(const PayloadTarget& target, const TransferRetryPolicy& policy,
                            AttemptRecord& record, http::Cause cause, RetryState& state,
                            FetchOutcome& outcome, AttemptObserver* observer) {
    if (cause != http::Cause::kStatus || !IsRedirect(record.result.status)) {
        return RedirectStep::kNone;
    }
    RedirectRecord redirect;
    redirect.payload = target.name;
    redirect.number = record.number;
    redirect.status = record.result.status;
    redirect.from = DescribeTarget(state.current);
    const std::optional<Target> to = ResolveRedirect(state.current, record.result.location);
    redirect.to = to ? DescribeTarget(*to) : record.result.location;
    redirect.cause = !to ? http::Cause::kRedirectRefused : RedirectAllowed(state.current, *to);
    if (redirect.cause == http::Cause::kOk && ++state.redirects > kMaxRedirects) {
        redirect.cause = http::Cause::kTooManyRedirects;
    }
    const bool follow =
        redirect.cause == http::Cause::kOk && AttemptsLeft(target, policy, record.number);
    record.outcome = follow ? cause : redirect.cause;
    record.waitNext = follow ? Millis(0) : Millis(-1);
    if (observer != nullptr) {
        observer->Attempted(record);
        observer->Redirected(redirect);
    }
    if (!follow) {
        outcome.cause = redirect.cause == http::Cause::kOk ? cause : redirect.cause;
        return RedirectStep::kEnded;
    }
    state.current = *to;
    return RedirectStep::kFollowed;
}

// Whether the location gives way after this attempt: target.giveWay's count of attempts in a
// row that brought too little to move the file on.
bool GiveWay(const PayloadTarget& target, std::int64_t gained, RetryState& state) {
    if (target.giveWay == nullptr || target.range) {
        return false;
    }
    state.slow = MovedOn(*target.giveWay, gained) ? 0 : state.slow + 1;
    state.gaveWay = GivesWay(*target.giveWay, state.slow);
    return state.gaveWay;
}

// What follows an attempt that was no redirect: another (from zero or resumed), or the end.
// Counts the attempt as fruitless when the sink holds no more than it ever did.
bool AnotherAttempt(const PayloadTarget& target, const TransferRetryPolicy& policy,
                    const AttemptRecord& record, http::Cause cause, const ResumableSink& sink,
                    RetryState& state) {
    state.redirects = 0;
    const std::int64_t gained = std::max<std::int64_t>(sink.size() - state.furthest, 0);
    if (sink.size() > state.furthest) {
        state.furthest = sink.size();
    } else {
        ++state.fruitless;
    }
    Next next = Decide(cause, record.result.status, record.offset > 0, state.digestRetried);
    if (target.range && next == Next::kFromZero) {
        next = Next::kFinal;  // a range cannot start its payload again; its split ends
    }
    if (next == Next::kDone || next == Next::kFinal || state.fruitless >= policy.maxAttempts ||
        !AttemptsLeft(target, policy, record.number) || GiveWay(target, gained, state)) {
        return false;
    }
    state.digestRetried = state.digestRetried || cause == http::Cause::kDigestMismatch;
    state.fromZero = next == Next::kFromZero;
    if (state.fromZero) {
        state.held = {};
    }
    return true;
}

// The pause before the next attempt, logged with the attempt; false when there is none (it would
// end after the budget as it stands, or the install ended meanwhile: then kCancelled).
bool WaitForNext(const TransferRetryPolicy& policy, AttemptRecord& record, const RetryState& state,
                 RetryEnv& env, BudgetWatch& budget, FetchOutcome& outcome,
                 AttemptObserver* observer) {
    // The rest of an answer whose first part was taken is asked for at once.
    const Millis wait = record.outcome == http::Cause::kPartDone
                            ? Millis(0)
                            : WaitBefore(policy, std::max(state.fruitless, 1),
                                         record.result.retryAfterMs, env.Jitter());
    const bool inTime = wait.count() >= 0 && budget.Fits(wait);
    record.waitNext = inTime ? wait : Millis(-1);
    Log(observer, record);
    if (!inTime) {
        return false;
    }
    if (!env.Wait(wait)) {
        outcome.cause = http::Cause::kCancelled;
        return false;
    }
    return true;
}

}  // namespace

FetchOutcome FetchWithRetries(const PayloadTarget& target, ResumableSink& sink,
                              const TransferRetryPolicy& policy, RetryEnv& env,
                              ProgressBudget& budget, AttemptObserver* observer, int timeoutMs) {
    FetchOutcome outcome;
    BudgetWatch watch(budget, env);
    RetryState state;
    state.held = target.held;
    state.fromZero = !target.range;
    state.digestRetried = !target.digestRetry;
    state.current = target.where;
    state.furthest = target.range ? sink.size() : 0;  // a range starts where it stands
    // Bounded: every round is an attempt, and policy.maxTotalAttempts ends them.
    for (int number = 1;; ++number) {
        if (!TakeAttempt(target, policy)) {
            // The payload's other loops spent the count: nothing more is sent from here (the
            // outcome is the last attempt's, or kRefusedInput with none).
            outcome.cause = number == 1 ? http::Cause::kRefusedInput : outcome.cause;
            return outcome;
        }
        http::Request request = BuildRequest(target, state.current, policy, watch, timeoutMs);
        ResumeHeld(request, state, sink, target);
        AttemptRecord record = Attempt(request, sink, target, number, env, watch, observer);
        const http::Cause cause = VerifyAttempt(record, sink, state);
        record.outcome = cause;
        RecordOutcome(outcome, record, cause, state.current, sink);
        switch (FollowRedirect(target, policy, record, cause, state, outcome, observer)) {
            case RedirectStep::kFollowed:
                continue;
            case RedirectStep::kEnded:
                return outcome;
            case RedirectStep::kNone:
                break;
        }
        if (!AnotherAttempt(target, policy, record, cause, sink, state)) {
            Log(observer, record);
            outcome.gaveWay = state.gaveWay;
            return outcome;
        }
        if (!WaitForNext(policy, record, state, env, watch, outcome, observer)) {
            return outcome;
        }
    }
}

}  // namespace transfer
