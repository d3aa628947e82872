#include "transfer/location_fetch.h"

#include <algorithm>
#include <cstdio>

#include "transfer/block_fill.h"
#include "win32/log_text.h"

namespace transfer {

namespace {

// Ends the payload wherever it is: the install is over, or the disk refused.
bool EndsEverywhere(http::Cause cause) {
    return cause == http::Cause::kOk || cause == http::Cause::kCancelled ||
           cause == http::Cause::kDeadline || cause == http::Cause::kWriteFailed;
}

}  // namespace

LocationOrder::LocationOrder(std::vector<Target> bases)
    : bases_(std::move(bases)), tampered_(bases_.size(), false) {}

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
    line += " outcome=";
    line += o.cause == http::Cause::kOk ? "ok" : r.setAside ? "set-aside" : "ended";
    line += std::string(" cause=") + http::CauseName(o.cause);
    line += " status=" + std::to_string(o.status) + " attempts=" + std::to_string(o.attempts);
    if (IsTampering(o.cause)) {
        line += " tampered last=" + win::QuotedLogValue(DescribeTarget(o.last), false);
        line += " status-line=" + win::QuotedLogValue(o.evidence.statusLine, false);
        line += " content-type=" + win::QuotedLogValue(o.evidence.contentType, false);
        line += " content-length=" + std::to_string(o.evidence.contentLength);
        line += " body=" + win::QuotedLogValue(o.evidence.bodyStart, false);
    }
    return line;
}

FetchOutcome FetchFromLocations(const PayloadTarget& target, std::string_view fileName,
                                LocationOrder& order, ResumableSink& sink,
                                const TransferRetryPolicy& policy, RetryEnv& env,
                                RetryEnv::Clock::time_point deadline, AttemptObserver* observer,
                                int timeoutMs) {
    FetchOutcome outcome;
    outcome.cause = http::Cause::kRefusedInput;  // no location at all
    std::vector<bool> tried(order.size(), false);
    int used = 0;
    for (;;) {
        // Asked afresh each time: another payload may have caught one tampering meanwhile.
        std::size_t next = order.size();
        std::size_t left = 0;
        for (const std::size_t i : order.Order()) {
            if (!tried[i]) {
                next = next == order.size() ? i : next;
                ++left;
            }
        }
        if (next == order.size() || used >= policy.maxTotalAttempts) {
            return outcome;
        }
        tried[next] = true;
        PayloadTarget here = target;
        here.where = Within(order.base(next), fileName);
        // With another location to go to, a wrong digest is not worth a second download here.
        here.digestRetry = left == 1;
        TransferRetryPolicy rest = policy;
        rest.maxTotalAttempts = policy.maxTotalAttempts - used;
        outcome = FetchAtLocation(here, DescribeTarget(order.base(next)), sink, rest, env, deadline,
                                  observer, timeoutMs);
        used += outcome.attempts;
        outcome.attempts = used;
        if (IsTampering(outcome.cause)) {
            order.Tampered(next);
        }
        LocationRecord record;
        record.payload = target.name;
        record.url = DescribeTarget(order.base(next));
        record.outcome = outcome;
        record.setAside = !EndsEverywhere(outcome.cause) && left > 1 &&
                          used < policy.maxTotalAttempts && env.Now() < deadline;
        if (observer != nullptr) {
            observer->Located(record);
        }
        if (!record.setAside) {
            return outcome;
        }
    }
}

}  // namespace transfer
