// One payload through a faulty network: attempts of the HTTP client, retried by the policy,
// each resumed from the bytes already held when the server can prove they are still the same
// object (If-Range), never a file made of two versions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "http/body_sink.h"
#include "http/http_client.h"
#include "transfer/download_location.h"
#include "transfer/location_policy.h"
#include "transfer/progress_budget.h"
#include "transfer/route_chooser.h"
#include "transfer/transfer_retry.h"

namespace transfer {

// Where a payload's bytes go across attempts: one staged file, hashed as written.
class ResumableSink : public http::BodySink {
  public:
    // Bytes held and hashed: where a resumed request starts.
    virtual std::int64_t size() const = 0;
    // Once the body is complete: true when every byte held is the expected file (its digest).
    // Ends the digest; a later attempt starts with Seek(0).
    virtual bool Verify() = 0;
    // Up to `n` of the first bytes held, for the log's evidence of what was fetched.
    virtual std::string Peek(std::size_t) const { return {}; }
    // The cause a false Verify gives: a wrong digest, unless the sink knows better (ranges of
    // one payload that did not fit together).
    virtual http::Cause VerifyFailure() const { return http::Cause::kDigestMismatch; }
};

// Time and waiting, replaced in tests so retries take no real time. One environment may serve
// every payload of an install at once (InstallSettings::env): each call may come from several
// threads together, so an implementation guards whatever state it keeps (the jitter's draw among
// it). SystemRetryEnv keeps one per payload thread instead.
class RetryEnv {
  public:
    using Clock = std::chrono::steady_clock;
    virtual ~RetryEnv() = default;
    virtual Clock::time_point Now() = 0;
    // Waits `ms`; false when the install was ended meanwhile (then at once).
    virtual bool Wait(Millis ms) = 0;
    // A draw in [0, 1) for the jitter of the next wait.
    virtual double Jitter() = 0;
};

// One attempt as the log records it.
struct AttemptRecord {
    const char* payload = "";  // UTF-8 name
    int number = 0;            // 1 for the first attempt
    http::ProxyRoute route;    // the way the last try of it took
    std::string skipped;       // routes tried before it that got nowhere: "ROUTE=CAUSE ..."
    http::Result result;
    std::int64_t offset = 0;  // the range asked for (0: the whole file)
    std::int64_t end = -1;    // > 0: the range ends before this byte (a run of blocks)
    Millis took{0};
    Millis waitNext{-1};  // the pause before the next attempt; -1 when there is none
    http::Cause outcome = http::Cause::kOk;  // the cause as decided (a wrong digest included)
};

// The record as one log line: "attempt payload=NAME n=N route=R [skipped=ROUTE=CAUSE,...]
// address=A range=OFFSET-[LAST] cause=C status=S bytes=B ms=T [retry-after=MS] wait=W [TLS]"
// (wait=none when no attempt follows; retry-after when the answer asked for a pause, a longer one
// than the policy obeys included; R "direct" or "proxy:"HOST":PORT", "proxy:"[ADDR]":PORT"; TLS,
// over https, the session agreed or why there was none, as http::Result::tls has it).
std::string DescribeAttempt(const AttemptRecord& record);

// "attempt-start payload=NAME n=N range=OFFSET-[LAST]": an attempt as it starts.
std::string DescribeAttemptStart(const AttemptRecord& record);

// An attempt still under way that moves bytes, as the log records it.
struct ProgressRecord {
    const char* payload = "";
    int number = 0;
    http::ProxyRoute route;
    std::int64_t held = 0;   // bytes the staged file holds now
    std::int64_t size = 0;   // of the whole payload
    std::int64_t bytes = 0;  // brought by this attempt so far
    Millis took{0};
};

// "progress payload=NAME n=N route=R held=H of=SIZE bytes=B ms=T".
std::string DescribeProgress(const ProgressRecord& record);

// A route as the log names it: "direct", or "proxy", `between`, the proxy's host quoted as
// win::QuotedLogValue has it (the system's settings or a PAC script chose it), ":PORT".
std::string LoggedRoute(const http::ProxyRoute& route, char between);

struct LocationRecord;  // location_fetch.h
struct SplitSetup;      // split_fetch.h
class BlockStore;       // block_fill.h

// A redirect as the log records it.
struct RedirectRecord {
    const char* payload = "";
    int number = 0;  // of the attempt that was redirected
    int status = 0;
    std::string from;                      // URL
    std::string to;                        // URL; the Location as sent when it leads nowhere
    http::Cause cause = http::Cause::kOk;  // kOk: followed; why not otherwise
};

// "redirect payload=NAME n=N status=S from="URL" to="URL"" (to=- without a Location) and, for one
// not followed, " refused=C"; both URLs quoted as win::QuotedLogValue has it (bytes outside
// printable ASCII escaped), the server having chosen them.
std::string DescribeRedirect(const RedirectRecord& record);

class AttemptObserver {
  public:
    virtual ~AttemptObserver() = default;
    virtual void Attempted(const AttemptRecord& record) = 0;
    // An attempt about to start (payload, number, range), so that a run killed during its
    // first attempt still shows how far it got; from the payload's thread.
    virtual void Starting(const AttemptRecord&) {}
    // Each redirect an answer asked for, followed or not; from the payload's thread.
    virtual void Redirected(const RedirectRecord&) {}
    // How a download location ended for a payload (location_fetch.h); from the payload's thread.
    virtual void Located(const LocationRecord&) {}
    // A line of its own ("split payload=..."), from any thread.
    virtual void Noted(const std::string&) {}
    // Every policy.progressEvery while an attempt moves bytes; from the payload's thread.
    virtual void Progressed(const ProgressRecord&) {}
};

struct PayloadTarget {
    Target where;                          // the payload's URL at this location
    std::int64_t size = 0;                 // pinned
    const char* name = "";                 // for the log
    http::CancelSignal* cancel = nullptr;  // ends the transfer under way at once
    RouteChooser* routes = nullptr;        // null: direct only
    // A complete file with the wrong digest gets one fresh attempt here; false when another
    // location can be tried instead.
    bool digestRetry = true;
    // One range of a payload fetched in several (split_fetch.h): the first request already
    // resumes, under these validators, from where the sink holds; and a cause that would start
    // the file again from zero ends it instead.
    bool range = false;
    http::Validators held = {};
    // Where a split payload's extra ranges come from (split_fetch.h); null: one connection.
    SplitSetup* split = nullptr;
    // Another location can take over: after policy->giveWayAfter attempts in a row that did not
    // move the file on, the retries here end (FetchOutcome::gaveWay). Null: they run their
    // course. Not for a range.
    const LocationPolicy* giveWay = nullptr;
    // Every attempt of the payload at this location, its ranges' too, counted together against
    // policy.maxTotalAttempts; null: this loop's own attempts alone.
    std::atomic<int>* attempts = nullptr;
    // > 0: a run of blocks [resume point, end) alone, asked for under no validator (each block
    // has its own pinned digest); with range set (block_fill.h).
    std::int64_t end = -1;
    // The payload's pinned blocks, which it keeps from one location to the next (block_fill.h);
    // null: its digest is the whole file's only.
    BlockStore* blocks = nullptr;
};

struct FetchOutcome {
    http::Cause cause = http::Cause::kOk;  // kOk: complete and verified
    int status = 0;
    int attempts = 0;
    // Where the last attempt went, redirects followed, and what its answer was (for a wrong
    // digest, the first bytes held).
    Target last;
    http::AnswerEvidence evidence;
    // The retries ended because the location did not move the file on (target.giveWay); the
    // cause is the last attempt's.
    bool gaveWay = false;
};

// Fetches `target` into `sink` until it is complete and verified, or the policy gives up, or
// the install is ended (target.cancel, or env.Wait reporting it: kCancelled). Every body byte
// written to `sink` is progress for `budget` (env's clock); no retry starts, nor a wait for one,
// that would end after the budget's end as it stands, and an attempt under way ends when the
// budget runs out (kDeadline; read on env's clock, the attempt's time left on the real one, and
// moved on by the progress of any transfer that shares the budget). Each attempt races the live
// routes of target.routes (http::Get); a proxy that wants credentials hands over to the others
// within the attempt. A route that could not be reached, or that failed before any answer (silent,
// reset or closed before the status line, a proxy's own 502, 503 or 504), is marked dead, so the
// next attempt of every payload goes by another. Redirects (301, 302, 303, 307, 308) are
// followed at once, up to kMaxRedirects in a row, never from https to plain http (then
// kRedirectRefused); later attempts, resumed ones included, go where the last one led. With
// target.attempts, no attempt starts once that count reaches policy.maxTotalAttempts.
FetchOutcome FetchWithRetries(const PayloadTarget& target, ResumableSink& sink,
                              const TransferRetryPolicy& policy, RetryEnv& env,
                              ProgressBudget& budget, AttemptObserver* observer,
                              int timeoutMs = http::kIoTimeoutMs);

}  // namespace transfer
