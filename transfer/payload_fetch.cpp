#include "transfer/payload_fetch.h"

#include <algorithm>
#include <cstdio>

namespace transfer {

namespace {

// RFC 9110 13.1.5: If-Range takes a strong entity tag, or a date when there is none.
std::string RangeValidator(const http::Validators& v) {
    return !v.etag.empty() ? v.etag : v.lastModified;
}

// The first hop could not be reached: another route may still get through.
bool Unreached(http::Cause cause) {
    switch (cause) {
        case http::Cause::kNoAddress:
        case http::Cause::kConnectRefused:
        case http::Cause::kConnectTimedOut:
        case http::Cause::kConnectFailed:
            return true;
        default:
            return false;
    }
}

constexpr int kProxyAuthenticationRequired = 407;

// The route as one word, so the log line stays KEY=VALUE pairs.
std::string RouteWord(const http::ProxyRoute& route) {
    std::string word = http::DescribeRoute(route);
    std::replace(word.begin(), word.end(), ' ', ':');
    return word;
}

// One attempt: each route in turn until one reaches a server. The route taken goes to `route`,
// the routes that got nowhere before it to `skipped`.
http::Result TryRoutes(http::Request& request, http::BodySink& sink, RouteChooser* plan,
                       http::ProxyRoute& route, std::string& skipped) {
    const http::RouteList routes = plan != nullptr ? plan->ForAttempt() : http::RouteList{};
    if (routes.empty()) {
        route = {};
        return http::Get(request, sink);
    }
    http::Result result;
    for (const http::ProxyRoute& r : routes) {
        request.route = r;
        route = r;
        result = http::Get(request, sink);
        const bool wantsCredentials = result.cause == http::Cause::kStatus &&
                                      result.status == kProxyAuthenticationRequired && !r.direct();
        if (wantsCredentials) {
            plan->Refused(r);
        } else if (!Unreached(result.cause)) {
            if (result.status != 0) {
                plan->Worked(r);
            }
            return result;
        }
        if (&r != &routes.back()) {
            if (!skipped.empty()) {
                skipped += ',';
            }
            skipped += RouteWord(r);
            skipped += '=';
            skipped += wantsCredentials ? "status-407" : http::CauseName(result.cause);
        }
    }
    return result;
}

}  // namespace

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
    line += " range=" + std::to_string(r.offset) + "-";
    line += " cause=";
    line += http::CauseName(r.outcome);
    line += numbers;
    line += r.waitNext.count() < 0 ? std::string(" wait=none")
                                   : " wait=" + std::to_string(r.waitNext.count());
    return line;
}

FetchOutcome FetchWithRetries(const PayloadTarget& target, ResumableSink& sink,
                              const TransferRetryPolicy& policy, RetryEnv& env,
                              RetryEnv::Clock::time_point deadline, AttemptObserver* observer,
                              int timeoutMs) {
    FetchOutcome outcome;
    http::Validators held;  // of the answer whose bytes the sink holds
    bool fromZero = true;
    bool digestRetried = false;
    std::int64_t furthest = 0;  // the most bytes ever held
    int fruitless = 0;          // attempts that brought nothing new
    for (int number = 1;; ++number) {
        http::Request request;
        request.host = target.host;
        request.path = target.path;
        request.expectedSize = target.size;
        request.timeoutMs = timeoutMs;
        request.cancel = target.cancel;
        const std::string validator = RangeValidator(held);
        if (!fromZero && !validator.empty() && sink.size() > 0 && sink.size() < target.size) {
            request.offset = sink.size();
            request.ifRange = validator;
        }
        const RetryEnv::Clock::time_point start = env.Now();
        AttemptRecord record;
        record.payload = target.name;
        record.number = number;
        record.offset = request.offset;
        record.result = TryRoutes(request, sink, target.routes, record.route, record.skipped);
        record.took = std::chrono::duration_cast<Millis>(env.Now() - start);

        // A transfer cut off by target.cancel already says kCancelled (http::Get).
        http::Cause cause = record.result.cause;
        if (record.result.bodyStart == 0 && record.result.bytes > 0) {
            held = record.result.validators;  // a whole answer began the file again
        }
        if (cause == http::Cause::kOk && !sink.Verify()) {
            cause = http::Cause::kDigestMismatch;
        }
        record.outcome = cause;
        outcome = {cause, record.result.status, number};
        if (sink.size() > furthest) {
            furthest = sink.size();
        } else {
            ++fruitless;
        }

        const Next next = Decide(cause, record.result.status, request.offset > 0, digestRetried);
        if (next == Next::kDone || next == Next::kFinal || fruitless >= policy.maxAttempts ||
            number >= policy.maxTotalAttempts) {
            if (observer != nullptr) {
                observer->Attempted(record);
            }
            return outcome;
        }
        digestRetried = digestRetried || cause == http::Cause::kDigestMismatch;
        fromZero = next == Next::kFromZero;
        if (fromZero) {
            held = {};
        }
        const Millis wait =
            WaitBefore(policy, std::max(fruitless, 1), record.result.retryAfterMs, env.Jitter());
        const bool inTime = wait.count() >= 0 && env.Now() + wait <= deadline;
        record.waitNext = inTime ? wait : Millis(-1);
        if (observer != nullptr) {
            observer->Attempted(record);
        }
        if (!inTime) {
            return outcome;
        }
        if (!env.Wait(wait)) {
            outcome.cause = http::Cause::kCancelled;
            return outcome;
        }
    }
}

}  // namespace transfer
