/*
 * Runs FetchWithRetries against servers on loopback addresses that play scripted replies, then
 * checks how the transfer ended, what was requested and what was logged. A test usually scripts
 * its server, describes the file in a PayloadTarget, and passes in a MemorySink for the bytes, an
 * environment for clock and waits, and a time budget. The server is stopped before its list of
 * requests is compared. FakeEnv serves where the pauses matter, and RealTime where the length of
 * an attempt does. A RouteChooser, where used, outlives single fetches and carries what was
 * learned about proxies from one attempt to the next.
 */
#include "transfer/payload_fetch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fetch_fakes.h"
#include "net/connect_race.h"
#include "support/loopback_server.h"
#include "support/payload_server.h"
#include "tls/tls_stream.h"

namespace {

using http::Cause;
using testing_support::Ok200;
using testing_support::Partial206;
using testing_support::PayloadServer;
using testing_support::Reply;
using testing_support::Seen;
using testing_support::Status;
using transfer::FetchOutcome;
using transfer::FetchWithRetries;
using transfer::Millis;
using transfer::PayloadTarget;
using transfer::RetryEnv;
using transfer::TransferRetryPolicy;
using transfer_testing::Body;
using transfer_testing::Budget;
using transfer_testing::FakeEnv;
using transfer_testing::MemorySink;

// The two bodies have the same length, so a size check cannot tell one version of the object from
// the other. Only a tag or the digest can, which is what the case of the replaced object depends
// on.
const std::string kBody = Body(200000, 1);
const std::string kOther = Body(200000, 2);
// Each of these header strings ends in CRLF, so they can be joined, as in kLongTag + kDate. The
// quotes belong to the tag: the If-Range expected later is "a-1" with its quotes.
const std::string kTagA = "ETag: \"a-1\"\r\n";
const std::string kTagB = "ETag: \"b-2\"\r\n";
const std::string kDate = "Last-Modified: Mon, 14 Dec 2026 10:00:00 GMT\r\n";
// Tags longer than a resumed request has room for (http::kRequestBufferSize).
const std::string kLongTag = "ETag: \"" + std::string(1200, 'a') + "\"\r\n";
// As long as kLongTag but with other content, so two replies can share a date and still be told
// apart by tag, although neither tag can be sent back in a request.
const std::string kOtherLongTag = "ETag: \"" + std::string(1200, 'b') + "\"\r\n";
// Body bytes delivered before the break in the resume cases. It lies well inside the 200000 bytes,
// so the retry has to ask for "bytes=70000-".
constexpr std::size_t kCut = 70000;

// Where the body starts in an Ok200 reply, so a cut can fall inside the body.
std::size_t HeadOf(const std::string& reply) {
    // The reply must contain the blank line that ends its headers. Without one, find returns npos
    // and adding 4 wraps round to 3, a position that means nothing.
    return reply.find("\r\n\r\n") + 4;
}
// Counts the cut in body bytes, while cutAt counts from the start of the whole reply. For a 206
// the count starts at the range's own offset: Partial206(kBody, 200, kTagA) cut after 100 delivers
// bytes 200 to 299, so the next request starts at 300. A cut after 0 lets the headers through and
// no body byte.
Reply CutAfter(const std::string& reply, std::size_t bodyBytes) {
    Reply r{reply};
    r.cutAt = HeadOf(reply) + bodyBytes;
    return r;
}

// One scripted download and all that must be observed of it. The length of ranges is also the
// number of requests expected, and ifRanges is read with the same index, so a row must give both
// the same length, with "" where a request carried no such header. Replies beyond that number are
// there to show that they are not asked for.
struct Case {
    const char* label;
    std::vector<Reply> replies;
    Cause cause;
    int attempts;
    std::vector<std::string> ranges;    // the Range each request carried
    std::vector<std::string> ifRanges;  // the If-Range each request carried
    std::vector<long long> waits;       // the pauses taken between attempts
    // Supplies both the pinned size and the content the sink checks against. It points at a string
    // of namespace scope, so copying a Case leaves it valid.
    const std::string* expected = &kBody;
    // When false, the final content of the sink is simply not compared. It does not assert that
    // the sink is empty.
    bool holds = true;  // the sink ends holding exactly the expected file
};

// Builds the table that the first test walks through. The waits show the pause rule: a first retry
// waits 500 ms, an attempt that brought bytes puts the pause back to 500, and attempts without a
// byte double it. In the row with five empty cuts, the first attempt brings 100 bytes, so the
// pauses run 500, 500, 1000, 2000, 4000, and the fifth empty attempt ends the transfer with no
// further pause.
std::vector<Case> Cases() {
    const std::string range = "bytes=" + std::to_string(kCut) + "-";
    Reply stall = CutAfter(Ok200(kBody, kTagA), kCut);
    // Longer than the 1000 ms that the test gives the fetch as its bound for a single wait, so the
    // client gives up on the silence before the server lets go of the connection.
    stall.holdMs = 1500;
    // Takes back the cut that CutAfter set: this reply has to end in silence, not in a reset.
    stall.cutAt = Reply::kAll;
    // The bytes are shortened instead, while the headers still announce the full 200000. The
    // client therefore gets 70000 body bytes and goes on waiting for the rest.
    stall.bytes.resize(HeadOf(stall.bytes) + kCut);
    // With no Content-Length, nothing in the headers shows that the body is 200001 bytes long, one
    // more than the pinned size. The excess can only be noticed while the body is being received.
    std::string closeDelimited = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kBody + "x";
    return {
        {"complete at once", {{Ok200(kBody, kTagA)}}, Cause::kOk, 1, {""}, {""}, {}},
        {"reset mid-body, resumed with the ETag",
         {CutAfter(Ok200(kBody, kTagA), kCut), {Partial206(kBody, kCut, kTagA)}},
         Cause::kOk,
         2,
         {"", range},
         {"", "\"a-1\""},
         {500}},
        {"reset mid-body, resumed with the date when there is no ETag",
         {CutAfter(Ok200(kBody, kDate), kCut), {Partial206(kBody, kCut, kDate)}},
         Cause::kOk,
         2,
         {"", range},
         {"", "Mon, 14 Dec 2026 10:00:00 GMT"},
         {500}},
        {"a weak ETag is no validator: the date serves",
         {CutAfter(Ok200(kBody, "ETag: W/\"w\"\r\n" + kDate), kCut),
          {Partial206(kBody, kCut, kDate)}},
         Cause::kOk,
         2,
         {"", range},
         {"", "Mon, 14 Dec 2026 10:00:00 GMT"},
         {500}},
        {"no validator at all: the retry starts from zero",
         {CutAfter(Ok200(kBody), kCut), {Ok200(kBody)}},
         Cause::kOk,
         2,
         {"", ""},
         {"", ""},
         {500}},
        {"stalled mid-body, resumed",
         {stall, {Partial206(kBody, kCut, kTagA)}},
         Cause::kOk,
         2,
         {"", range},
         {"", "\"a-1\""},
         {500}},
        {"503 with Retry-After obeyed",
         {{Status("503 Slow Down", "Retry-After: 1\r\n")}, {Ok200(kBody, kTagA)}},
         Cause::kOk,
         2,
         {"", ""},
         {"", ""},
         {1000}},
        {"Range ignored: the 200 starts the file again",
         {CutAfter(Ok200(kBody, kTagA), kCut), {Ok200(kBody, kTagA)}},
         Cause::kOk,
         2,
         {"", range},
         {"", "\"a-1\""},
         {500}},
        {"a 206 at another offset starts from zero",
         {CutAfter(Ok200(kBody, kTagA), kCut),
          {Partial206(kBody, kCut - 10, kTagA)},
          {Ok200(kBody, kTagA)}},
         Cause::kOk,
         3,
         {"", range, ""},
         {"", "\"a-1\"", ""},
         {500, 500}},
        {"a 206 of another complete length starts from zero",
         {CutAfter(Ok200(kBody, kTagA), kCut),
          {Partial206(kBody + "xx", kCut, kTagA)},
          {Ok200(kBody, kTagA)}},
         Cause::kOk,
         3,
         {"", range, ""},
         {"", "\"a-1\"", ""},
         {500, 500}},
        {"416 starts from zero",
         {CutAfter(Ok200(kBody, kTagA), kCut),
          {Status("416 Range Not Satisfiable")},
          {Ok200(kBody, kTagA)}},
         Cause::kOk,
         3,
         {"", range, ""},
         {"", "\"a-1\"", ""},
         {500, 500}},
        // The object replaced between attempts: a 206 of the new one is refused, the new one
        // whole fails its digest, once more from zero, then final. Never a file of both.
        {"object replaced mid-install",
         {CutAfter(Ok200(kBody, kTagA), kCut),
          {Partial206(kOther, kCut, kTagB)},
          {Ok200(kOther, kTagB)},
          {Ok200(kOther, kTagB)}},
         Cause::kDigestMismatch,
         4,
         {"", range, "", ""},
         {"", "\"a-1\"", "", ""},
         {500, 500, 500},
         &kBody,
         false},
        {"404 is final at once",
         {{Status("404 Not Found")}},
         Cause::kStatus,
         1,
         {""},
         {""},
         {},
         &kBody,
         false},
        {"a Content-Length other than the pinned size: nothing written, final",
         {{Ok200(kBody + "x", kTagA)}},
         Cause::kSizeMismatch,
         1,
         {""},
         {""},
         {},
         &kBody,
         false},
        {"a close-delimited body longer than the pinned size is cut and fails",
         {{closeDelimited}},
         Cause::kSizeMismatch,
         1,
         {""},
         {""},
         {},
         &kBody,
         false},
        {"a wrong digest gets one fresh attempt",
         {{Ok200(kOther, kTagA)}, {Ok200(kBody, kTagA)}},
         Cause::kOk,
         2,
         {"", ""},
         {"", ""},
         {500}},
        // Cuts that each bring bytes move the file on: they do not use up the attempts.
        {"seven cuts, each with progress, then complete",
         {CutAfter(Ok200(kBody, kTagA), 100),
          CutAfter(Partial206(kBody, 100, kTagA), 100),
          CutAfter(Partial206(kBody, 200, kTagA), 100),
          CutAfter(Partial206(kBody, 300, kTagA), 100),
          CutAfter(Partial206(kBody, 400, kTagA), 100),
          CutAfter(Partial206(kBody, 500, kTagA), 100),
          CutAfter(Partial206(kBody, 600, kTagA), 100),
          {Partial206(kBody, 700, kTagA)}},
         Cause::kOk,
         8,
         {"", "bytes=100-", "bytes=200-", "bytes=300-", "bytes=400-", "bytes=500-", "bytes=600-",
          "bytes=700-"},
         {"", "\"a-1\"", "\"a-1\"", "\"a-1\"", "\"a-1\"", "\"a-1\"", "\"a-1\"", "\"a-1\""},
         {500, 500, 500, 500, 500, 500, 500}},
        // Cut before any body byte: no progress, so five such attempts end it, the waits
        // doubling.
        {"five cuts without a byte: the attempts are spent",
         {CutAfter(Ok200(kBody, kTagA), 100),
          CutAfter(Partial206(kBody, 100, kTagA), 0),
          CutAfter(Partial206(kBody, 100, kTagA), 0),
          CutAfter(Partial206(kBody, 100, kTagA), 0),
          CutAfter(Partial206(kBody, 100, kTagA), 0),
          CutAfter(Partial206(kBody, 100, kTagA), 0),
          {Partial206(kBody, 100, kTagA)}},
         Cause::kReset,
         6,
         {"", "bytes=100-", "bytes=100-", "bytes=100-", "bytes=100-", "bytes=100-"},
         {"", "\"a-1\"", "\"a-1\"", "\"a-1\"", "\"a-1\"", "\"a-1\""},
         {500, 500, 1000, 2000, 4000},
         &kBody,
         false},
        // A validator that does not fit the request is never sent, and never ends the install.
        {"an ETag too long to send: resumed by its date",
         {CutAfter(Ok200(kBody, kLongTag + kDate), kCut),
          {Partial206(kBody, kCut, kLongTag + kDate)}},
         Cause::kOk,
         2,
         {"", range},
         {"", "Mon, 14 Dec 2026 10:00:00 GMT"},
         {500}},
        {"an ETag too long to send and no date: from zero",
         {CutAfter(Ok200(kBody, kLongTag), kCut), {Ok200(kBody, kLongTag)}},
         Cause::kOk,
         2,
         {"", ""},
         {"", ""},
         {500}},
        {"resumed by date, the 206 of another tag: from zero",
         {CutAfter(Ok200(kBody, kLongTag + kDate), kCut),
          {Partial206(kOther, kCut, kOtherLongTag + kDate)},
          {Ok200(kBody, kLongTag + kDate)}},
         Cause::kOk,
         3,
         {"", range, ""},
         {"", "Mon, 14 Dec 2026 10:00:00 GMT", ""},
         {500, 500}},
        {"Retry-After beyond a minute is not waited for",
         {{Status("503 Service Unavailable", "Retry-After: 3600\r\n")}},
         Cause::kStatus,
         1,
         {""},
         {""},
         {},
         &kBody,
         false},
    };
}

// The same string is the key of the server's script and the path of the request, so the two must
// be built the same way.
std::string RequestPath(int n) {
    return "/zh/tovek/case" + std::to_string(n);
}

// Plays the table one row at a time, with a new server, sink and environment for each, so nothing
// learned in one row reaches the next. The ASSERT lines return from the whole test, so a row that
// fails one of them also keeps the later rows from running, while a failed EXPECT lets them go on.
TEST(PayloadFetch, RetriesResumesAndNeverMixes) {
    int n = 0;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.label);
        // Raised before its first use, so the addresses begin at 127.44.7.1. As n is the last part
        // of an IPv4 address, the table cannot grow past 254 rows without another scheme.
        ++n;
        PayloadServer server("127.44.7." + std::to_string(n));
        ASSERT_TRUE(server.listening());
        server.Set(RequestPath(n), c.replies);
        server.Start();

        PayloadTarget target;
        target.where.host = "127.44.7." + std::to_string(n);
        target.where.path = RequestPath(n);
        // The pinned size is that of the expected file, whatever the reply announces. A reply of
        // kBody + "x" thus offers 200001 bytes against a target of 200000.
        target.size = static_cast<std::int64_t>(c.expected->size());
        target.name = "case";
        MemorySink sink(*c.expected);
        FakeEnv env;
        // Ten minutes are far more than any row uses: the longest series of pauses adds up to 8000
        // ms. No row can therefore end because of the budget, and the causes compared below come
        // from the replies alone.
        const FetchOutcome outcome =
            FetchWithRetries(target, sink, TransferRetryPolicy{}, env,
                             Budget(env, std::chrono::minutes(10)), nullptr, 1000);
        server.Stop();

        // CauseName gives a C string, so one side is turned into a std::string. Otherwise
        // EXPECT_EQ would compare two addresses rather than the text. Comparing names also makes a
        // failure readable.
        EXPECT_EQ(http::CauseName(outcome.cause), std::string(http::CauseName(c.cause)));
        EXPECT_EQ(outcome.attempts, c.attempts);
        const std::vector<Seen> seen = server.seen();
        // Has to be an ASSERT, because the loop below uses the index of a request to read the
        // expected ranges. A surplus request would otherwise read past the end of them.
        ASSERT_EQ(seen.size(), c.ranges.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].range, c.ranges[i]) << "request " << i;
            EXPECT_EQ(seen[i].ifRange, c.ifRanges[i]) << "request " << i;
        }
        std::vector<long long> waits;
        for (const Millis w : env.waits) {
            waits.push_back(w.count());
        }
        EXPECT_EQ(waits, c.waits);
        if (c.holds) {
            EXPECT_EQ(sink.bytes, *c.expected);
        }
        // Whatever happened, every file that was checked came from one version of the object,
        // and never more than the pinned size was held.
        for (const std::string& checked : sink.verified) {
            // A file with the first 70000 bytes of kBody and the rest from kOther would have the
            // right size and still equal neither. EXPECT_TRUE keeps the 200000-byte strings out of
            // the failure message.
            EXPECT_TRUE(checked == kBody || checked == kOther);
        }
        EXPECT_LE(sink.largest, c.expected->size());
    }
}

// The server asks for 30 s and the budget is 29 s, so the pause would end one second too late. The
// pause is then not even begun, and the outcome keeps the cause of the attempt already made. The
// second reply would succeed, so a retry made by mistake would show up as kOk with two attempts.
TEST(PayloadFetch, NoRetryStartsAfterTheDeadline) {
    PayloadServer server("127.44.8.1");
    ASSERT_TRUE(server.listening());
    server.Set("/zh/tovek/f",
               {{Status("503 Service Unavailable", "Retry-After: 30\r\n")}, {Ok200(kBody)}});
    server.Start();
    PayloadTarget target{{false, "127.44.8.1", 0, "/zh/tovek/f"},
                         static_cast<std::int64_t>(kBody.size())};
    MemorySink sink(kBody);
    FakeEnv env;
    const FetchOutcome outcome =
        FetchWithRetries(target, sink, TransferRetryPolicy{}, env,
                         Budget(env, std::chrono::seconds(29)), nullptr, 1000);
    server.Stop();
    EXPECT_EQ(outcome.cause, Cause::kStatus);
    EXPECT_EQ(outcome.attempts, 1);
    EXPECT_TRUE(env.waits.empty());
}

// The pause of 5 s fits easily into the budget of ten minutes, so only the cancel can stop this
// transfer. The cause must then be kCancelled and not the 503 that led to the pause, and the
// second reply must stay unasked for.
TEST(PayloadFetch, AnEndedInstallStopsDuringTheWait) {
    PayloadServer server("127.44.8.2");
    ASSERT_TRUE(server.listening());
    server.Set("/zh/tovek/f",
               {{Status("503 Service Unavailable", "Retry-After: 5\r\n")}, {Ok200(kBody)}});
    server.Start();
    PayloadTarget target{{false, "127.44.8.2", 0, "/zh/tovek/f"},
                         static_cast<std::int64_t>(kBody.size())};
    MemorySink sink(kBody);
    FakeEnv env;
    env.cancelAtWait = true;
    const FetchOutcome outcome =
        FetchWithRetries(target, sink, TransferRetryPolicy{}, env,
                         Budget(env, std::chrono::minutes(10)), nullptr, 1000);
    server.Stop();
    EXPECT_EQ(outcome.cause, Cause::kCancelled);
    EXPECT_EQ(server.seen().size(), 1u);
}

}  // namespace

namespace {

// An observer that keeps the routes the attempts took, how each ended, and the log's lines.
class RouteLog final : public transfer::AttemptObserver {
  public:
    // Adds one entry to four lists at once, so the same index in routes, causes, took and lines
    // speaks of the same attempt. Progress lines go to a list of their own, which does not follow
    // that index, since one attempt may report several times or not at all.
    void Attempted(const transfer::AttemptRecord& record) override {
        routes.push_back(http::DescribeRoute(record.route));
        causes.push_back(http::CauseName(record.outcome));
        took.push_back(record.took.count());
        lines.push_back(transfer::DescribeAttempt(record));
    }
    void Progressed(const transfer::ProgressRecord& record) override {
        progress.push_back(transfer::DescribeProgress(record));
    }
    std::vector<std::string> routes;
    std::vector<std::string> causes;
    std::vector<long long> took;  // ms on the env's clock
    std::vector<std::string> lines;
    std::vector<std::string> progress;
};

// Real time, for attempts whose length is the point: waits are not taken.
class RealTime final : public RetryEnv {
  public:
    Clock::time_point Now() override { return Clock::now(); }
    // Notes the pause and returns true at once, so the retry goes ahead without the test sleeping.
    // The clock stays real, and the time measured is that of the attempts themselves.
    bool Wait(Millis ms) override {
        waits.push_back(ms);
        return true;
    }
    double Jitter() override { return 0.0; }
    std::vector<Millis> waits;
};

// Covers a single attempt that has two routes to choose from. When the proxy refuses the
// connection or answers 407, the move to the direct route happens inside that attempt: the count
// stays 1, one line is logged, and the proxy appears in it only as skipped.
TEST(PayloadFetch, RoutesThroughTheProxyOrDirectWhicheverGetsThrough) {
    const std::string origin = "127.44.9.1";
    // The full address is what a request to a proxy must carry as its target, so the proxy's
    // script is filed under it, while the origin's is filed under the bare path. The port 0 in the
    // target leaves no port in this address.
    const std::string absolute = "http://" + origin + "/zh/tovek/f";
    const http::ProxyRoute proxy{"127.44.9.2", 80};
    const http::ProxyRoute downProxy{"127.44.9.3", 80};  // nothing listens there
    const std::string proxyAuth = "407 Proxy Authentication Required";
    struct Row {
        const char* label;
        // Routes in order of preference. An empty entry, {}, stands for the direct connection, so
        // {proxy, {}} prefers the proxy and falls back to going direct.
        http::RouteList routes;
        bool originUp;
        std::vector<Reply> proxyReplies;
        Cause cause;
        std::vector<std::string> routesTaken;
        std::string firstNext;  // the route later attempts start with
        const char* logged;     // in the attempt's log line
    };
    // The logged texts start and end with a space, so they match whole fields: " cause=ok " could
    // not be satisfied by a longer word that begins the same way.
    const Row rows[] = {
        {"through the proxy, absolute target",
         {proxy, {}},
         false,
         {{Ok200(kBody)}},
         Cause::kOk,
         {"proxy 127.44.9.2:80"},
         "proxy 127.44.9.2:80",
         " route=proxy:\"127.44.9.2\":80 address=127.44.9.2 range=0- cause=ok "},
        {"proxy down: direct",
         {downProxy, {}},
         true,
         {},
         Cause::kOk,
         {"direct"},
         "direct",
         " route=direct skipped=proxy:\"127.44.9.3\":80=connect-refused "},
        {"proxy wants credentials: direct, and the proxy not again",
         {proxy, {}},
         true,
         {{Status(proxyAuth)}},
         Cause::kOk,
         {"direct"},
         "direct",
         " route=direct skipped=proxy:\"127.44.9.2\":80=status-407 "},
        {"only a proxy that wants credentials: final",
         {proxy},
         false,
         {{Status(proxyAuth)}},
         Cause::kStatus,
         {"proxy 127.44.9.2:80"},
         "",
         " route=proxy:\"127.44.9.2\":80 address=127.44.9.2 range=0- cause=status status=407 "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        PayloadServer direct(origin);
        PayloadServer viaProxy(proxy.host);
        ASSERT_TRUE(direct.listening() && viaProxy.listening());
        // In the rows where the origin is not up, it is given no reply and is not started, so a
        // wrong turn to the direct route could not end in kOk.
        if (r.originUp) {
            direct.Set("/zh/tovek/f", {{Ok200(kBody)}});
            direct.Start();
        }
        viaProxy.Set(absolute, r.proxyReplies);
        viaProxy.Start();
        // Lives outside the target, which only points to it, and is asked again after the fetch.
        // What the attempt found out about the proxy must therefore be stored here.
        transfer::RouteChooser plan(r.routes);
        PayloadTarget target{{false, origin, 0, "/zh/tovek/f"},
                             static_cast<std::int64_t>(kBody.size())};
        target.routes = &plan;
        MemorySink sink(kBody);
        FakeEnv env;
        RouteLog log;
        const FetchOutcome outcome =
            FetchWithRetries(target, sink, TransferRetryPolicy{}, env,
                             Budget(env, std::chrono::minutes(1)), &log, 1000);
        direct.Stop();
        viaProxy.Stop();
        EXPECT_EQ(outcome.cause, r.cause);
        EXPECT_EQ(outcome.attempts, 1);
        EXPECT_EQ(log.routes, r.routesTaken);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(r.logged), std::string::npos) << log.lines[0];
        const http::RouteList next = plan.ForAttempt();
        // The list may be empty, so front() is reached only after the check. In the last row the
        // only route is a proxy that answered 407, nothing remains, and the expected text is "".
        EXPECT_EQ(next.empty() ? std::string() : http::DescribeRoute(next.front()), r.firstNext);
        if (!r.proxyReplies.empty()) {
            ASSERT_EQ(viaProxy.seen().size(), 1u);
            EXPECT_EQ(viaProxy.seen()[0].path, absolute);
        }
    }
}

// A route that gets nowhere before an answer hands the next attempt to the next route, and the
// route chooser keeps it out of every later attempt.
TEST(PayloadFetch, ARouteThatFailsBeforeAnyAnswerHandsTheNextAttemptOn) {
    const std::string origin = "127.44.10.1";
    const std::string absolute = "http://" + origin + "/zh/tovek/f";
    const http::ProxyRoute proxy{"127.44.10.2", 80};
    // No byte is sent and the connection is held for 3000 ms, three times the 1000 ms bound, so
    // the client's own limit ends the attempt as stalled. The last row uses the same empty reply
    // without the hold, and the plain close ends as short-body instead.
    Reply silent{""};
    silent.holdMs = 3000;
    Reply resetEarly{"HTTP/1.1 2"};
    // Only "HTTP/" gets out before the reset, so the client never has a complete status line.
    resetEarly.cutAt = 5;
    const struct {
        const char* label;
        Reply proxyReply;
        const char* firstCause;
    } rows[] = {
        {"a proxy that accepts and never answers", silent, "stalled"},
        {"the proxy's own 503", {Status("503 Service Unavailable")}, "status"},
        {"the proxy's own 502", {Status("502 Bad Gateway")}, "status"},
        {"the proxy's own 504", {Status("504 Gateway Timeout")}, "status"},
        {"reset before the status line", resetEarly, "reset"},
        {"closed before the status line", {""}, "short-body"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        PayloadServer direct(origin);
        PayloadServer viaProxy(proxy.host);
        ASSERT_TRUE(direct.listening() && viaProxy.listening());
        direct.Set("/zh/tovek/f", {{Ok200(kBody)}});
        direct.Start();
        // The second reply would serve the file if the proxy were tried again. With it in place, a
        // repeated proxy request would still end in kOk, and only the routes and the single
        // request seen would give it away.
        viaProxy.Set(absolute, {r.proxyReply, {Ok200(kBody)}});
        viaProxy.Start();
        transfer::RouteChooser plan({proxy, {}});
        PayloadTarget target{{false, origin, 0, "/zh/tovek/f"},
                             static_cast<std::int64_t>(kBody.size())};
        target.routes = &plan;
        MemorySink sink(kBody);
        FakeEnv env;
        RouteLog log;
        const FetchOutcome outcome =
            FetchWithRetries(target, sink, TransferRetryPolicy{}, env,
                             Budget(env, std::chrono::minutes(1)), &log, 1000);
        direct.Stop();
        viaProxy.Stop();
        EXPECT_EQ(outcome.cause, Cause::kOk);
        // Unlike a refused connection or a 407, these failures cost an attempt of their own: two
        // are logged, the first through the proxy with the row's cause, the second direct and ok.
        EXPECT_EQ(log.routes, (std::vector<std::string>{"proxy 127.44.10.2:80", "direct"}));
        EXPECT_EQ(log.causes, (std::vector<std::string>{r.firstCause, "ok"}));
        EXPECT_EQ(viaProxy.seen().size(), 1u);
        EXPECT_EQ(http::DescribeRoute(plan.ForAttempt().front()), "direct");
    }
}

// A proxy that opens the tunnel and then lets no TLS through (its own plain answer, noise, a
// close, silence) is dead like one that refuses it: the attempt goes on direct at once, and
// the log names the proxy among the skipped. Direct, the same bytes are the server's refusal
// (no proxy to blame): final. Under Wine only, where the handshake is the system's TLS.
TEST(PayloadFetch, AProxyThatBreaksTheTunnelGivesWayToDirectWithinTheAttempt) {
    if (!tls::Available()) {
        GTEST_SKIP() << "no TLS here: every opened tunnel ends as tls-handshake";
    }
    using testing_support::LoopbackServer;
    using testing_support::Script;
    using testing_support::Step;
    const std::string origin = "127.44.14.1";
    const http::ProxyRoute proxy{"127.44.14.2", 80};
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    // Begins with "H", byte 0x48, which is the first-byte value expected in the log line when this
    // text arrives in place of a TLS handshake.
    const std::string plain = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    const struct {
        const char* label;
        // A step is the bytes to send and, where given, a pause in milliseconds before them. The
        // 300 ms set what follows the tunnel's opening apart from the opening itself.
        std::vector<Step> steps;  // the proxy's, once it took the CONNECT
        bool holdOpen;
    } rows[] = {
        {"its own plain answer", {{established}, {plain, 300}}, false},
        {"noise", {{established}, {std::string(64, '\x7f'), 300}}, true},
        {"closed", {{established}, {"", 300}}, false},
        {"silence", {{established}}, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        LoopbackServer viaProxy(proxy.host);
        LoopbackServer direct(origin);
        ASSERT_TRUE(viaProxy.listening() && direct.listening());
        viaProxy.Start(Script{r.steps, r.holdOpen, 5000});
        // Not TLS either, and no proxy to blame: the server's refusal.
        Script notTls{{{plain, 300}}, false, 5000};
        notTls.speakFirst = true;
        direct.Start(notTls);
        transfer::RouteChooser plan({proxy, {}});
        // The first value turns TLS on, which is why the proxy is asked for a tunnel and not for
        // the file. The port is given as 80 and shows up in the expected CONNECT line.
        PayloadTarget target{{true, origin, 80, "/zh/tovek/f"},
                             static_cast<std::int64_t>(kBody.size())};
        target.routes = &plan;
        MemorySink sink(kBody);
        FakeEnv env;
        RouteLog log;
        TransferRetryPolicy policy;
        policy.rateWindow = Millis(1500);  // the bound of a silent handshake
        const FetchOutcome outcome = FetchWithRetries(
            target, sink, policy, env, Budget(env, std::chrono::minutes(1)), &log, 1500);
        const std::string sentToProxy = viaProxy.Finish();
        direct.Finish();
        // This is the direct server's failure, not the proxy's. It is final although plenty of
        // budget is left, which the single attempt here and the single direct connection below
        // confirm.
        EXPECT_EQ(outcome.cause, Cause::kTlsHandshake);
        EXPECT_EQ(outcome.attempts, 1);
        EXPECT_EQ(log.routes, (std::vector<std::string>{"direct"}));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(" route=direct skipped=proxy:\"127.44.14.2\":80=tunnel-broken "
                                    "address=127.44.14.1 "),
                  std::string::npos)
            << log.lines[0];
        EXPECT_NE(log.lines[0].find(" tls=not-tls first-byte=0x48"), std::string::npos)
            << log.lines[0];
        // rfind with position 0 can only match at the very start, so this checks that CONNECT was
        // the first thing the proxy was sent.
        EXPECT_EQ(sentToProxy.rfind("CONNECT 127.44.14.1:80 HTTP/1.1\r\n", 0), 0u);
        EXPECT_EQ(direct.connections(), 1);
        EXPECT_EQ(http::DescribeRoute(plan.ForAttempt().front()), "direct");
    }
}

// Proxies that drop every connect cost a route delay each, not the connect bound each; once
// found dead, the next payload's first attempt does not try them again.
TEST(PayloadFetch, DeadProxiesCostBoundedTimeAndAreSkippedByEveryPayload) {
    const std::string origin = "127.44.11.1";
    // Keeps the dropping addresses in place until the test ends. They must last through both
    // payloads, or a connect to one of them could end differently from a timeout.
    std::vector<std::unique_ptr<testing_support::DroppingAddress>> dead;
    http::RouteList routes;
    for (int i = 2; i <= 5; ++i) {
        dead.push_back(
            std::make_unique<testing_support::DroppingAddress>("127.44.11." + std::to_string(i)));
        ASSERT_TRUE(dead.back()->ready());
        routes.push_back({"127.44.11." + std::to_string(i), 80});
    }
    routes.push_back({});
    PayloadServer direct(origin);
    ASSERT_TRUE(direct.listening());
    direct.Set("/zh/tovek/a", {{Ok200(kBody)}});
    direct.Set("/zh/tovek/b", {{Ok200(kBody)}});
    direct.Start();
    // One plan for both payloads, created outside the loop. That is how the second payload can
    // profit from what the first one found out; a plan made inside the loop would start with all
    // five routes again.
    transfer::RouteChooser plan(routes);
    const char* const expectSkipped[] = {
        " route=direct skipped=proxy:\"127.44.11.2\":80=connect-timeout,proxy:\"127.44.11.3\":80="
        "connect-timeout,proxy:\"127.44.11.4\":80=connect-timeout,proxy:\"127.44.11.5\":80=connect-"
        "timeout"
        " address=",
        " route=direct address=",
    };
    const char* const paths[] = {"/zh/tovek/a", "/zh/tovek/b"};
    for (int payload = 0; payload < 2; ++payload) {
        SCOPED_TRACE(paths[payload]);
        PayloadTarget target{{false, origin, 0, paths[payload]},
                             static_cast<std::int64_t>(kBody.size())};
        target.routes = &plan;
        MemorySink sink(kBody);
        RealTime env;
        RouteLog log;
        // A connect bound of 20 s: four proxies in turn would take 80 s.
        const FetchOutcome outcome =
            FetchWithRetries(target, sink, TransferRetryPolicy{}, env,
                             Budget(env, std::chrono::minutes(5)), &log, 20000);
        EXPECT_EQ(outcome.cause, Cause::kOk);
        EXPECT_EQ(outcome.attempts, 1);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(expectSkipped[payload]), std::string::npos) << log.lines[0];
        // The first payload may spend one route delay on each of the four proxies, plus 1500 ms of
        // slack. The second has only the direct route left, so it must finish within 500 ms.
        const long long bound = payload == 0 ? 4 * net::kRouteDelayMs + 1500 : 500;
        EXPECT_LT(log.took[0], bound);
        // Found dead: no attempt of any payload races them again while direct answers.
        ASSERT_EQ(plan.ForAttempt().size(), 1u);
        EXPECT_TRUE(plan.ForAttempt().front().direct());
    }
    direct.Stop();
}

// The bounds that end an attempt still under way: the install's budget run out (whatever the
// per-wait bound), and the rate floor of the policy.
TEST(PayloadFetch, AnAttemptUnderWayEndsAtTheDeadlineOrTheRateFloor) {
    Reply silent{""};
    silent.holdMs = 4000;
    // Delivers 1100 body bytes and then nothing, while the headers promise 200000. It is built
    // like the stalled reply in the table: the cut is taken back and the bytes are shortened.
    Reply trickle = CutAfter(Ok200(kBody, kTagA), 1100);
    trickle.cutAt = Reply::kAll;
    trickle.bytes.resize(HeadOf(trickle.bytes) + 1100);
    trickle.holdMs = 4000;  // then an orderly close: a short body, were nothing else to end it
    TransferRetryPolicy floor;
    // The 1100 bytes of the trickle followed by silence fall short of a rate of 4000 over the
    // window of 1000 ms, so the floor ends the attempt long before the 5000 ms bound for a single
    // wait.
    floor.minRate = 4000;
    floor.rateWindow = Millis(1000);
    const struct {
        const char* label;
        std::vector<Reply> replies;
        TransferRetryPolicy policy;
        Millis deadline;
        std::vector<std::string> causes;
        // The limit of 2500 ms lies below both the server's hold of 4000 ms and the per-wait bound
        // of 5000 ms. An attempt that ends under it can have been ended only by the budget or the
        // rate floor.
        long long firstTookBelow;
    } rows[] = {
        {"silent after accepting: ended when the budget runs out, not at the per-wait bound",
         {silent},
         TransferRetryPolicy{},
         Millis(1000),
         {"deadline"},
         2500},
        {"a body that stops moving: ended a budget's span after its last byte",
         {trickle},
         TransferRetryPolicy{},
         Millis(1000),
         {"deadline"},
         2500},
        {"a body below the rate floor: stalled, then resumed",
         {trickle, {Partial206(kBody, 1100, kTagA)}},
         floor,
         Millis(60000),
         {"stalled", "ok"},
         2500},
    };
    int n = 1;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string host = "127.44.12." + std::to_string(n++);
        PayloadServer server(host);
        ASSERT_TRUE(server.listening());
        server.Set("/zh/tovek/f", r.replies);
        server.Start();
        PayloadTarget target{{false, host, 0, "/zh/tovek/f"},
                             static_cast<std::int64_t>(kBody.size())};
        target.name = "f";
        MemorySink sink(kBody);
        RealTime env;
        RouteLog log;
        const FetchOutcome outcome =
            FetchWithRetries(target, sink, r.policy, env, Budget(env, r.deadline), &log, 5000);
        server.Stop();
        EXPECT_EQ(log.causes, r.causes);
        // The outcome must carry the cause of the last attempt, so the row that stalls first and
        // then resumes counts as ok. In the deadline rows the list has one entry, which also shows
        // that no retry followed.
        EXPECT_STREQ(http::CauseName(outcome.cause), r.causes.back().c_str());
        ASSERT_FALSE(log.took.empty());
        EXPECT_LT(log.took[0], r.firstTookBelow);
    }
}

// What the log says of an attempt: the pause a server asked for beyond the policy's bound, and
// the progress of an attempt still moving bytes.
TEST(PayloadFetch, TheLogSaysWhy) {
    {
        SCOPED_TRACE("Retry-After beyond a minute");
        PayloadServer server("127.44.13.1");
        ASSERT_TRUE(server.listening());
        server.Set("/zh/tovek/f", {{Status("503 Service Unavailable", "Retry-After: 3600\r\n")}});
        server.Start();
        PayloadTarget target{{false, "127.44.13.1", 0, "/zh/tovek/f"},
                             static_cast<std::int64_t>(kBody.size())};
        target.name = "f";
        MemorySink sink(kBody);
        FakeEnv env;
        RouteLog log;
        FetchWithRetries(target, sink, TransferRetryPolicy{}, env,
                         Budget(env, std::chrono::minutes(10)), &log, 1000);
        server.Stop();
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(" status=503 "), std::string::npos) << log.lines[0];
        // The server's 3600 seconds are logged as 3600000 milliseconds. wait=none marks that no
        // pause was taken, and checking the end of the line makes these its last two fields.
        EXPECT_TRUE(log.lines[0].ends_with(" retry-after=3600000 wait=none")) << log.lines[0];
    }
    {
        SCOPED_TRACE("a body still arriving");
        const std::string body = Body(4000, 3);
        testing_support::LoopbackServer server("127.44.13.2");
        ASSERT_TRUE(server.listening());
        // The headers travel with the first 1000 body bytes, and three more pieces of 1000 follow
        // at 300 ms intervals. Together they make the pinned 4000, so the transfer is complete,
        // only slow.
        server.Start(testing_support::Script{{{Ok200(body).substr(0, HeadOf(Ok200(body)) + 1000)},
                                              {body.substr(1000, 1000), 300},
                                              {body.substr(2000, 1000), 300},
                                              {body.substr(3000), 300}}});
        PayloadTarget target{{false, "127.44.13.2", 0, "/zh/tovek/f"}, 4000};
        target.name = "f";
        MemorySink sink(body);
        FakeEnv env;
        RouteLog log;
        TransferRetryPolicy policy;
        // Shorter than the 300 ms between two pieces, so at least one report is due while the body
        // is still arriving.
        policy.progressEvery = Millis(100);
        const FetchOutcome outcome = FetchWithRetries(
            target, sink, policy, env, Budget(env, std::chrono::minutes(10)), &log, 5000);
        server.Finish();
        EXPECT_EQ(outcome.cause, Cause::kOk);
        ASSERT_FALSE(log.progress.empty());
        for (const std::string& line : log.progress) {
            // The figures after held= and bytes= depend on timing, so only the fixed text around
            // them is checked.
            EXPECT_TRUE(line.starts_with("progress payload=f n=1 route=direct held=")) << line;
            EXPECT_NE(line.find(" of=4000 bytes="), std::string::npos) << line;
        }
    }
}

// A request that cannot be made (a host past the request's room) ends the payload at once,
// whatever routes the plan holds.
TEST(PayloadFetch, ARequestThatCannotBeMadeThroughAPlanIsFinal) {
    // No server is started for either route, as the request must fail before anything is sent. The
    // plan prefers the proxy, yet the one attempt is logged as direct.
    transfer::RouteChooser plan({{"127.44.13.9", 80}, {}});
    PayloadTarget target{{false, std::string(1100, 'h'), 0, "/zh/tovek/f"},
                         static_cast<std::int64_t>(kBody.size())};
    target.routes = &plan;
    MemorySink sink(kBody);
    FakeEnv env;
    RouteLog log;
    const FetchOutcome outcome = FetchWithRetries(target, sink, TransferRetryPolicy{}, env,
                                                  Budget(env, std::chrono::minutes(1)), &log, 1000);
    EXPECT_EQ(outcome.cause, Cause::kRefusedInput);
    EXPECT_EQ(outcome.attempts, 1);
    EXPECT_EQ(log.routes, (std::vector<std::string>{"direct"}));
}

// The install ended while a connect was under way: the transfer ends at once, as cancelled.
TEST(PayloadFetch, ACancelEndsAConnectUnderWay) {
    testing_support::DroppingAddress dropping("127.44.13.3");
    ASSERT_TRUE(dropping.ready());
    // Declared before the thread that uses it and reached by the target through a pointer, so it
    // has to outlive both the fetch and the thread.
    http::CancelSignal cancel;
    PayloadTarget target{{false, "127.44.13.3", 0, "/zh/tovek/f"},
                         static_cast<std::int64_t>(kBody.size())};
    target.cancel = &cancel;
    MemorySink sink(kBody);
    RealTime env;
    RouteLog log;
    // The fetch blocks this thread, so the cancel has to come from another one. The 300 ms give
    // the connect time to get under way.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel.Cancel();
    });
    const FetchOutcome outcome =
        FetchWithRetries(target, sink, TransferRetryPolicy{}, env,
                         Budget(env, std::chrono::minutes(1)), &log, 20000);
    // Joined before the checks because a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the whole program.
    canceller.join();
    EXPECT_EQ(outcome.cause, Cause::kCancelled);
    ASSERT_EQ(log.took.size(), 1u);
    // The connect bound is 20000 ms and the budget a minute, so ending within 1500 ms leaves the
    // cancel at 300 ms as the only explanation.
    EXPECT_LT(log.took[0], 1500);
}

// A slow body whose every piece renews the budget, on the real clock: one attempt lasting three
// times the budget ends complete. (The rows above show what ends one that stops moving.)
TEST(PayloadFetch, AnAttemptThatKeepsMovingIsNeverCutByTheBudget) {
    testing_support::LoopbackServer server("127.44.33.1");
    ASSERT_TRUE(server.listening());
    const std::string reply = Ok200(kBody, kTagA);
    testing_support::Script script;
    script.steps.push_back({reply.substr(0, HeadOf(reply))});
    constexpr std::size_t kPieces = 10;
    const std::size_t piece = kBody.size() / kPieces;
    for (std::size_t i = 0; i < kPieces; ++i) {
        // Each piece is 20000 bytes. The last one takes everything to the end of the body, so no
        // bytes would be lost if the size did not divide evenly by kPieces.
        script.steps.push_back(
            {kBody.substr(i * piece, i + 1 < kPieces ? piece : std::string::npos), 300});
    }
    server.Start(script);
    PayloadTarget target{{false, "127.44.33.1", 0, "/zh/tovek/f"},
                         static_cast<std::int64_t>(kBody.size())};
    target.name = "f";
    MemorySink sink(kBody);
    RealTime env;
    RouteLog log;
    const FetchOutcome outcome = FetchWithRetries(target, sink, TransferRetryPolicy{}, env,
                                                  Budget(env, Millis(1000)), &log, 5000);
    server.Finish();
    EXPECT_EQ(outcome.cause, Cause::kOk);
    EXPECT_EQ(outcome.attempts, 1);
    ASSERT_EQ(log.took.size(), 1u);
    // Ten pauses of 300 ms make 3000 ms, and 100 ms are allowed for timer inaccuracy. The budget
    // is 1000 ms, so the attempt can get this far only if arriving bytes renew it.
    EXPECT_GE(log.took[0], 2900);
}

// Another payload that moves on while this one waits: it tells the budget they share at the end
// of each of this one's waits.
class OthersMove final : public RetryEnv {
  public:
    // Keeps a reference and a bare pointer, so the wrapped environment and the budget must outlive
    // it. A null budget means that no other payload moves, and the wrapper then only passes calls
    // on.
    OthersMove(RetryEnv& env, transfer::ProgressBudget* shared) : env_(env), shared_(shared) {}
    Clock::time_point Now() override { return env_.Now(); }
    bool Wait(Millis ms) override {
        const bool waited = env_.Wait(ms);
        if (shared_ != nullptr) {
            // Reported after the wait and with the time at its end, so the span starts anew from
            // there. With 50 s and pauses of 30 s, the limit moves from 50 to 80 to 110, while the
            // pauses end at 30, 60 and 90.
            shared_->Moved(env_.Now());
        }
        return waited;
    }
    double Jitter() override { return env_.Jitter(); }

  private:
    RetryEnv& env_;
    transfer::ProgressBudget* shared_;
};

// The budget between attempts, on a fake clock: a span of 50 s without progress, and pauses of
// 30 s that servers ask for. No retry starts (nor its wait) past the budget as it stands; the
// payload's own bytes and any other payload's renew it.
TEST(PayloadFetch, RetriesGoOnWhileAnyPayloadMovesOn) {
    const Reply busy{Status("503 Service Unavailable", "Retry-After: 30\r\n")};
    // In the first row the second pause would end at 60 s, past the limit of 50, so only one is
    // taken. In the last row the 70000 bytes arrive at 30 s and move the limit to 80. The short
    // pause and the next long one then end at 60.5 s, which fits.
    const struct {
        const char* label;
        std::vector<Reply> replies;
        bool othersMove;
        Cause cause;
        std::vector<long long> waits;
    } rows[] = {
        {"nothing moves: the second pause would end past the budget",
         {busy, busy, {Ok200(kBody)}},
         false,
         Cause::kStatus,
         {30000}},
        {"another payload moves on during each pause: every retry starts",
         {busy, busy, busy, {Ok200(kBody)}},
         true,
         Cause::kOk,
         {30000, 30000, 30000}},
        {"its own bytes renew it",
         {busy, CutAfter(Ok200(kBody, kTagA), kCut), busy, {Partial206(kBody, kCut, kTagA)}},
         false,
         Cause::kOk,
         {30000, 500, 30000}},
    };
    int n = 2;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string host = "127.44.33." + std::to_string(n++);
        PayloadServer server(host);
        ASSERT_TRUE(server.listening());
        server.Set("/zh/tovek/f", r.replies);
        server.Start();
        PayloadTarget target{{false, host, 0, "/zh/tovek/f"},
                             static_cast<std::int64_t>(kBody.size())};
        MemorySink sink(kBody);
        FakeEnv fake;
        // The fetch and the wrapper must work on this same object, or progress reported during a
        // wait would not reach the check made before the next retry.
        transfer::ProgressBudget budget(fake.Now(), std::chrono::seconds(50));
        OthersMove env(fake, r.othersMove ? &budget : nullptr);
        const FetchOutcome outcome =
            FetchWithRetries(target, sink, TransferRetryPolicy{}, env, budget, nullptr, 1000);
        server.Stop();
        EXPECT_EQ(outcome.cause, r.cause);
        std::vector<long long> waits;
        // Read from the inner environment, since OthersMove forwards the waits and keeps no list
        // of its own.
        for (const Millis w : fake.waits) {
            waits.push_back(w.count());
        }
        EXPECT_EQ(waits, r.waits);
    }
}

}  // namespace
