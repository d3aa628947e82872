// Several download locations and the redirects between them, against path-routed fault
// servers: each location's causes, what is set aside, and that the file is always the payload.
#include "transfer/location_fetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fetch_fakes.h"
#include "support/payload_server.h"

namespace {

using http::Cause;
using testing_support::Ok200;
using testing_support::Partial206;
using testing_support::PayloadServer;
using testing_support::Reply;
using testing_support::Status;
using transfer::FetchOutcome;
using transfer::LocationOrder;
using transfer::PayloadTarget;
using transfer::Target;
using transfer::TransferRetryPolicy;
using transfer_testing::Body;
using transfer_testing::Budget;
using transfer_testing::FakeEnv;
using transfer_testing::MemorySink;

const std::string kBody = Body(120000, 3);
// Seeds 3 and 4 put each byte 13 apart, so the two bodies agree nowhere. The length check still
// passes, which leaves the digest as the only thing that can tell them apart.
const std::string kAltered = Body(120000, 4);  // the same length, other bytes
// The tag lets an interrupted download be resumed: a later attempt sends it back as If-Range along
// with the range it still needs.
const std::string kTag = "ETag: \"v-1\"\r\n";
const std::string kPage =
    "<html><head><title>Blocked</title></head><body>This download is not allowed.</body></html>";
constexpr int kTimeoutMs = 2000;

// What the log would show, line by line.
class Lines final : public transfer::AttemptObserver {
  public:
    void Attempted(const transfer::AttemptRecord& r) override {
        attempts.push_back(transfer::DescribeAttempt(r));
    }
    void Redirected(const transfer::RedirectRecord& r) override {
        redirects.push_back(transfer::DescribeRedirect(r));
    }
    void Located(const transfer::LocationRecord& r) override {
        locations.push_back(transfer::DescribeLocation(r));
    }
    void Noted(const std::string& line) override { notes.push_back(line); }
    // Each kind has its own list in the order told, so a test can count and index the location
    // lines without the attempts in between.
    std::vector<std::string> attempts, redirects, locations, notes;
};

Target Base(const std::string& address) {
    // The path ends in a slash, so a file name is placed inside the folder. The result is
    // dereferenced unchecked: the address has to be one that parses.
    return *transfer::ParseTarget("http://" + address + "/zh/tovek/");
}

Reply CutAfter(const std::string& reply, std::size_t bodyBytes) {
    Reply r{reply};
    // cutAt counts from the start of the reply, so the header block and its blank line are added
    // to the body bytes wanted. The headers still promise the full length. The reply has to
    // contain a blank line, or the sum is meaningless.
    r.cutAt = reply.find("\r\n\r\n") + 4 + bodyBytes;
    return r;
}

// Each connection cut after `every` bytes of the body, `count` times, the retries resumed (the
// file moves on by `every` each time); then the rest whole.
std::vector<Reply> Cutting(std::size_t every, std::size_t count) {
    // Cutting(4000, 3) gives four replies: a 200 cut after 4000 bytes, 206s from 4000 and 8000 cut
    // likewise, and a 206 from 12000 that runs to the end. The offsets are fixed in advance, so
    // they fit only a client that resumes exactly where the last cut left it.
    std::vector<Reply> replies{CutAfter(Ok200(kBody, kTag), every)};
    for (std::size_t k = 1; k < count; ++k) {
        replies.push_back(CutAfter(Partial206(kBody, k * every, kTag), every));
    }
    replies.push_back({Partial206(kBody, count * every, kTag)});
    return replies;
}

FetchOutcome Fetch(LocationOrder& order, const std::string& name, MemorySink& sink, Lines& lines,
                   TransferRetryPolicy policy = {}, FakeEnv* env = nullptr) {
    PayloadTarget target;
    target.size = static_cast<std::int64_t>(kBody.size());
    // This is the name shown in the log lines; the file asked for under each location is the name
    // parameter.
    target.name = "f";
    FakeEnv own;
    // A test that wants to look at the waits afterwards passes its own env; otherwise one that
    // lives for this call is enough.
    FakeEnv& e = env != nullptr ? *env : own;
    return transfer::FetchFromLocations(target, name, order, sink, policy, e,
                                        Budget(e, policy.budget), &lines, kTimeoutMs);
}

// Searches any list of lines; a caller wraps a single line in braces to test that line alone.
bool Has(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(Locations, ABadMainLocationIsSetAsideForTheFallback) {
    const std::string html = "Content-Type: text/html; charset=utf-8\r\n";
    // Each main location gives a complete but wrong answer. The padded page has exactly 120000
    // bytes, so its length cannot betray it and the HTML content type has to; the altered body has
    // the right length and no HTML type, so it is found only once it is all there.
    const struct {
        const char* label;
        std::vector<Reply> main;
        Cause cause;        // the main location's, as set aside
        int mainRequests;   // how often it was asked
        const char* words;  // in its location line
    } cases[] = {
        {"an injected page",
         {{Ok200(kPage, html)}},
         Cause::kHtmlAnswer,
         1,
         "status-line=\"HTTP/1.1 200 OK\" content-type=\"text/html; charset=utf-8\""},
        {"a page of the payload's length",
         {{Ok200(kPage + std::string(kBody.size() - kPage.size(), ' '), html)}},
         Cause::kHtmlAnswer,
         1,
         "body=\"<html><head><title>Blocked</title></head><body>This d"},
        {"altered bytes of the right length",
         {{Ok200(kAltered, kTag)}},
         Cause::kDigestMismatch,
         1,
         "content-length=120000 body=\""},
        {"another length",
         {{Ok200(kBody.substr(1000), kTag)}},
         Cause::kSizeMismatch,
         1,
         "content-length=119000"},
        {"not found", {{Status("404 Not Found")}}, Cause::kStatus, 1, "status=404"},
        {"gone", {{Status("410 Gone")}}, Cause::kStatus, 1, "status=410"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ++n;
        // Each case has its own pair of addresses, ending in 2 and 3 for the first case and 12 and
        // 13 for the sixth, so the requests of one case are not counted in another.
        const std::string mainAddress = "127.44.20." + std::to_string(2 * n);
        const std::string fallbackAddress = "127.44.20." + std::to_string(2 * n + 1);
        PayloadServer main(mainAddress);
        PayloadServer fallback(fallbackAddress);
        ASSERT_TRUE(main.listening() && fallback.listening());
        main.Set("/zh/tovek/f", c.main);
        fallback.Set("/zh/tovek/f", {{Ok200(kBody, kTag)}});
        main.Start();
        fallback.Start();
        LocationOrder order({Base(mainAddress), Base(fallbackAddress)});
        MemorySink sink(kBody);
        Lines lines;
        const FetchOutcome outcome = Fetch(order, "f", sink, lines);
        main.Stop();
        fallback.Stop();
        EXPECT_EQ(outcome.cause, Cause::kOk) << http::CauseName(outcome.cause);
        EXPECT_EQ(sink.bytes, kBody);
        // One request shows that these answers are not retried: the location is dropped at once,
        // while a cut connection in the tests further down gets three tries.
        EXPECT_EQ(main.seen().size(), static_cast<std::size_t>(c.mainRequests));
        ASSERT_EQ(fallback.seen().size(), 1u);
        EXPECT_EQ(fallback.seen()[0].range, "") << "the fallback is asked from zero";
        ASSERT_EQ(lines.locations.size(), 2u);
        const std::string& set = lines.locations[0];
        EXPECT_NE(set.find("url=http://" + mainAddress +
                           "/zh/tovek/ outcome=set-aside cause=" + http::CauseName(c.cause)),
                  std::string::npos)
            << set;
        EXPECT_NE(set.find(c.words), std::string::npos) << set;
        // Comparing the two booleans checks both directions: the word has to be there for a
        // tampering cause and absent for any other.
        EXPECT_EQ(set.find("tampered") != std::string::npos, transfer::IsTampering(c.cause)) << set;
        EXPECT_NE(lines.locations[1].find("url=http://" + fallbackAddress +
                                          "/zh/tovek/ outcome=ok cause=ok"),
                  std::string::npos)
            << lines.locations[1];
        // The single seek to zero is the fallback's own. The altered bytes are left out of this
        // check because a digest can be compared only after the body has been written, so the file
        // was already touched.
        if (c.cause == Cause::kHtmlAnswer || c.cause == Cause::kSizeMismatch) {
            // Refused at the header block: the page never reached the file.
            EXPECT_EQ(sink.seeks, std::vector<std::int64_t>{0});
        }
    }
}

TEST(Locations, AGoodMainLocationIsTheOnlyOneAsked) {
    PayloadServer main("127.44.20.100");
    PayloadServer fallback("127.44.20.101");
    main.Set("/zh/tovek/f", {{Ok200(kBody, kTag)}});
    // The fallback would answer with a page, so asking it needlessly would show up both in its
    // request list and in the location lines.
    fallback.Set("/zh/tovek/f", {{Ok200(kPage, "Content-Type: text/html\r\n")}});
    main.Start();
    fallback.Start();
    LocationOrder order({Base("127.44.20.100"), Base("127.44.20.101")});
    MemorySink sink(kBody);
    Lines lines;
    EXPECT_EQ(Fetch(order, "f", sink, lines).cause, Cause::kOk);
    main.Stop();
    fallback.Stop();
    EXPECT_EQ(sink.bytes, kBody);
    EXPECT_TRUE(fallback.seen().empty());
    ASSERT_EQ(lines.locations.size(), 1u);
}

TEST(Locations, EveryLocationBadEndsThePayloadWithEachCauseLogged) {
    PayloadServer main("127.44.20.102");
    PayloadServer fallback("127.44.20.103");
    main.Set("/zh/tovek/f", {{Status("403 Forbidden")}});
    fallback.Set("/zh/tovek/f", {{Ok200(kAltered, kTag)}, {Ok200(kAltered, kTag)}});
    main.Start();
    fallback.Start();
    LocationOrder order({Base("127.44.20.102"), Base("127.44.20.103")});
    MemorySink sink(kBody);
    Lines lines;
    const FetchOutcome outcome = Fetch(order, "f", sink, lines);
    main.Stop();
    fallback.Stop();
    // The payload ends with the cause of the location tried last, not with the 403 that came
    // first; that one survives only in its own location line.
    EXPECT_EQ(outcome.cause, Cause::kDigestMismatch);
    // The last location left gets today's one fresh attempt after a wrong digest.
    EXPECT_EQ(fallback.seen().size(), 2u);
    ASSERT_EQ(lines.locations.size(), 2u);
    EXPECT_TRUE(Has({lines.locations[0]}, "outcome=set-aside cause=status status=403"));
    // The last location reads "ended" and not "set-aside", because no other is left to turn to.
    EXPECT_TRUE(Has({lines.locations[1]}, "outcome=ended cause=digest-mismatch"));
}

TEST(Locations, ALocationCaughtTamperingGoesLastForThePayloadsAfter) {
    PayloadServer main("127.44.20.104");
    PayloadServer fallback("127.44.20.105");
    main.Set("/zh/tovek/a", {{Ok200(kPage, "Content-Type: text/html\r\n")}});
    // The main location would serve this second file correctly, so its empty request list below is
    // due to the new order and not to a failure.
    main.Set("/zh/tovek/b", {{Ok200(kBody, kTag)}});
    fallback.Set("/zh/tovek/a", {{Ok200(kBody, kTag)}});
    fallback.Set("/zh/tovek/b", {{Ok200(kBody, kTag)}});
    main.Start();
    fallback.Start();
    // One order is used for both fetches and carries what the first learned into the second. The
    // files must be fetched in this sequence, each into a sink of its own.
    LocationOrder order({Base("127.44.20.104"), Base("127.44.20.105")});
    MemorySink a(kBody);
    MemorySink b(kBody);
    Lines lines;
    EXPECT_EQ(Fetch(order, "a", a, lines).cause, Cause::kOk);
    // These are indices into the list given above: the fallback, 1, now comes before the main
    // location, 0.
    EXPECT_EQ(order.Order(), (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(Fetch(order, "b", b, lines).cause, Cause::kOk);
    main.Stop();
    fallback.Stop();
    EXPECT_TRUE(main.seen("/zh/tovek/b").empty()) << "the tampering location is not asked first";
    EXPECT_EQ(fallback.seen("/zh/tovek/b").size(), 1u);
}

TEST(Locations, TheCapOnAttemptsHoldsAcrossLocations) {
    PayloadServer main("127.44.20.106");
    PayloadServer fallback("127.44.20.107");
    // Three cut connections use up the cap set below. Without that cap the same cuts make the
    // location give way after its third request, as a case in the table further down shows, and
    // the sound fallback would have been asked.
    main.Set("/zh/tovek/f", std::vector<Reply>(3, CutAfter(Ok200(kBody, kTag), 100)));
    fallback.Set("/zh/tovek/f", {{Ok200(kBody, kTag)}});
    main.Start();
    fallback.Start();
    LocationOrder order({Base("127.44.20.106"), Base("127.44.20.107")});
    MemorySink sink(kBody);
    Lines lines;
    TransferRetryPolicy policy;
    policy.maxTotalAttempts = 3;
    const FetchOutcome outcome = Fetch(order, "f", sink, lines, policy);
    main.Stop();
    fallback.Stop();
    EXPECT_EQ(outcome.cause, Cause::kReset);
    EXPECT_EQ(outcome.attempts, 3);
    EXPECT_TRUE(fallback.seen().empty());
}

// The words each location line holds, in order.
void ExpectLocations(const std::vector<std::string>& lines, const std::vector<std::string>& words) {
    // The sizes must match before the loop indexes both lists. A failure here returns from this
    // helper only, and the calling test goes on.
    ASSERT_EQ(lines.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_NE(lines[i].find(words[i]), std::string::npos) << lines[i];
    }
}

TEST(Locations, ALocationThatDoesNotMoveTheFileOnGivesWayAndComesBackIfTheOthersFail) {
    const std::string main = "http://127.44.25.";
    const struct {
        const char* label;
        std::vector<Reply> main;
        std::vector<Reply> fallback;
        // What an attempt must add to the file to count as progress. Cuts after 4000 bytes stay
        // below 64 << 10 (65536), so three in a row make the location give way; cuts after 25000
        // bytes exceed 16 << 10 (16384), so that location is kept through all five attempts.
        std::int64_t minGain;
        std::size_t mainRequests;
        // Attempts are numbered across locations. When both cut, the main location uses three and
        // the fallback six, five cut and one that brings the rest, which gives the attempts=9 in
        // its line.
        std::size_t fallbackRequests;
        std::vector<std::string> lines;  // the location lines' words, in order
    } cases[] = {
        {"every connection cut after a few KB, resumed",
         Cutting(4000, 30),
         {{Ok200(kBody, kTag)}},
         64 << 10,
         3,
         1,
         {"outcome=gave-way cause=reset status=206 attempts=3 no-progress=3",
          "outcome=ok cause=ok status=200 attempts=4"}},
        {"every connection cut, ranges ignored",
         std::vector<Reply>(6, CutAfter(Ok200(kBody, kTag), 100)),
         {{Ok200(kBody, kTag)}},
         64 << 10,
         3,
         1,
         {"outcome=gave-way cause=reset status=200 attempts=3", "outcome=ok"}},
        {"an error each time",
         std::vector<Reply>(6, {Status("503 Service Unavailable")}),
         {{Ok200(kBody, kTag)}},
         64 << 10,
         3,
         1,
         {"outcome=gave-way cause=status status=503 attempts=3", "outcome=ok"}},
        {"the others fail: it comes back and is kept to the end",
         [] {
             // The three cut replies are attempts 1 to 3 and the fallback's 404 is attempt 4. The
             // replaced last reply answers attempt 5, when the main location has its second turn.
             std::vector<Reply> r = Cutting(4000, 3);
             r.back() = {Ok200(kBody, kTag)};  // asked from zero when it comes back
             return r;
         }(),
         {{Status("404 Not Found")}},
         64 << 10,
         4,
         1,
         {"outcome=gave-way", "outcome=set-aside cause=status status=404 attempts=4",
          "outcome=back after=gave-way attempts=4", "outcome=ok cause=ok status=200 attempts=5"}},
        {"the fallback cuts too: with none fresh left it is kept",
         Cutting(4000, 5),
         Cutting(4000, 5),
         64 << 10,
         3,
         6,
         {"outcome=gave-way", "outcome=ok cause=ok status=206 attempts=9"}},
        {"each attempt moves the file on: kept",
         Cutting(25000, 4),
         {{Ok200(kBody, kTag)}},
         16 << 10,
         5,
         0,
         {"outcome=ok cause=ok status=206 attempts=5"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // n is raised here and used again on the next line, so the two must stay in this order:
        // the first case gets addresses ending in 2 and 3.
        const std::string a = "127.44.25." + std::to_string(2 * ++n);
        const std::string b = "127.44.25." + std::to_string(2 * n + 1);
        PayloadServer mainServer(a);
        PayloadServer fallback(b);
        ASSERT_TRUE(mainServer.listening() && fallback.listening());
        mainServer.Set("/zh/tovek/f", c.main);
        fallback.Set("/zh/tovek/f", c.fallback);
        mainServer.Start();
        fallback.Start();
        transfer::LocationPolicy policy;
        policy.minGain = c.minGain;
        LocationOrder order({Base(a), Base(b)}, policy);
        MemorySink sink(kBody);
        Lines lines;
        const FetchOutcome outcome = Fetch(order, "f", sink, lines);
        mainServer.Stop();
        fallback.Stop();
        EXPECT_EQ(outcome.cause, Cause::kOk) << http::CauseName(outcome.cause);
        // The sink cuts itself to the offset of each seek and appends from there, so bytes wrongly
        // kept or repeated when the location changed would show up here.
        EXPECT_EQ(sink.bytes, kBody);
        // The exact count shows when the location gave way: the first case has 31 replies ready,
        // yet only three are used.
        EXPECT_EQ(mainServer.seen().size(), c.mainRequests);
        EXPECT_EQ(fallback.seen().size(), c.fallbackRequests);
        ExpectLocations(lines.locations, c.lines);
    }
}

TEST(Locations, ALocationNotReachedCostsNoAttempt) {
    // Nothing listens at the main location: its connect is refused while the fallback's is
    // answered, and the payload's first attempt is the fallback's.
    PayloadServer fallback("127.44.23.2");
    fallback.Set("/zh/tovek/f", {{Ok200(kBody, kTag)}});
    fallback.Start();
    LocationOrder order({Base("127.44.23.1"), Base("127.44.23.2")});
    MemorySink sink(kBody);
    Lines lines;
    const FetchOutcome outcome = Fetch(order, "f", sink, lines);
    fallback.Stop();
    EXPECT_EQ(outcome.cause, Cause::kOk);
    EXPECT_EQ(outcome.attempts, 1);
    ExpectLocations(lines.locations,
                    {"url=http://127.44.23.1/zh/tovek/ outcome=unreached cause=connect-refused "
                     "status=0 attempts=0",
                     "url=http://127.44.23.2/zh/tovek/ outcome=ok cause=ok status=200 attempts=1"});
    // The refused connect leaves a location line but no attempt line, since no request was sent
    // over it.
    EXPECT_EQ(lines.attempts.size(), 1u);
}

TEST(Locations, ThroughAProxyTheLocationsAreTriedInTurn) {
    // The first hop is the proxy for every location, so no race could tell them apart: the dead
    // main location shows only in the proxy's own 502s, and gives way like any location that
    // does not move the file on.
    PayloadServer proxy("127.44.23.8");
    ASSERT_TRUE(proxy.listening());
    // A request through a proxy names the full URL, so the replies are registered under whole URLs
    // and not under paths. Five 502s are ready, but the location gives way after three.
    proxy.Set("http://127.44.23.9/zh/tovek/f", std::vector<Reply>(5, {Status("502 Bad Gateway")}));
    proxy.Set("http://127.44.23.10/zh/tovek/f", {{Ok200(kBody, kTag)}});
    proxy.Start();
    transfer::RouteChooser plan({{"127.44.23.8", 80}});
    LocationOrder order({Base("127.44.23.9"), Base("127.44.23.10")});
    PayloadTarget target;
    target.size = static_cast<std::int64_t>(kBody.size());
    target.name = "f";
    // The target is built here because the Fetch helper has no way to pass routes.
    target.routes = &plan;
    MemorySink sink(kBody);
    Lines lines;
    FakeEnv env;
    const TransferRetryPolicy policy;
    const FetchOutcome outcome = transfer::FetchFromLocations(
        target, "f", order, sink, policy, env, Budget(env, policy.budget), &lines, kTimeoutMs);
    proxy.Stop();
    EXPECT_EQ(outcome.cause, Cause::kOk);
    // notes[0] is evaluated only when the expectation fails, and then the list has an element, so
    // the index is valid.
    EXPECT_TRUE(lines.notes.empty()) << lines.notes[0];
    ExpectLocations(
        lines.locations,
        {"url=http://127.44.23.9/zh/tovek/ outcome=gave-way cause=status status=502 "
         "attempts=3",
         "url=http://127.44.23.10/zh/tovek/ outcome=ok cause=ok status=200 attempts=4"});
}

TEST(Locations, RacesThatReachNoLocationTakeTheRetryPolicysCourse) {
    // All three locations refuse, so nothing can tell one from another and each round ends with no
    // winner.
    LocationOrder order({Base("127.44.23.3"), Base("127.44.23.4"), Base("127.44.23.5")});
    MemorySink sink(kBody);
    Lines lines;
    FakeEnv env;
    const FetchOutcome outcome = Fetch(order, "f", sink, lines, {}, &env);
    // Nothing listens there: refused natively; under Wine these refusals, raced together, read
    // as another connect failure.
    EXPECT_TRUE(outcome.cause == Cause::kConnectRefused || outcome.cause == Cause::kConnectFailed)
        << http::CauseName(outcome.cause);
    // Each race is one attempt of the payload, the waits between them the policy's.
    EXPECT_EQ(outcome.attempts, 5);
    // Five attempts have four waits between them, each twice the one before. The 7500 ms pass only
    // on the fake clock, so the test does not sleep.
    EXPECT_EQ(env.waits,
              (std::vector<transfer::Millis>{transfer::Millis(500), transfer::Millis(1000),
                                             transfer::Millis(2000), transfer::Millis(4000)}));
    // Five races of three locations each leave one line per location per race.
    EXPECT_EQ(lines.locations.size(), 15u);
    EXPECT_TRUE(lines.attempts.empty()) << "no request was sent";
    // The attempts=5 ties this to the last race, and the cause is taken from the outcome so that
    // either of the two accepted above will match.
    EXPECT_TRUE(Has(lines.locations, "url=http://127.44.23.5/zh/tovek/ outcome=unreached cause=" +
                                         std::string(http::CauseName(outcome.cause)) +
                                         " status=0 attempts=5"));
}

std::string Redirect(const std::string& status, const std::string& location) {
    // The value is sent exactly as given, relative or absolute, and the line end is needed because
    // Status takes complete header lines.
    return Status(status, "Location: " + location + "\r\n");
}

TEST(Redirects, FollowedUpToFiveInARowWhereverTheyLead) {
    const std::string here = "127.44.21.1";
    const std::string there = "127.44.21.2";
    PayloadServer server(here);
    PayloadServer other(there);
    // /c0 -> /c1 -> ... -> /c5 (five redirects) -> the payload; /d0 .. /d6 (six) is one too many.
    const char* statuses[] = {"301 Moved Permanently",  "302 Found",
                              "303 See Other",          "307 Temporary Redirect",
                              "308 Permanent Redirect", "302 Found"};
    for (int i = 0; i < 6; ++i) {
        // c0 to c4 redirect and c5 serves the payload, so the fifth redirect is the last and is
        // still followed.
        server.Set("/zh/tovek/c" + std::to_string(i),
                   {{i < 5 ? Redirect(statuses[i], "/zh/tovek/c" + std::to_string(i + 1))
                           : Ok200(kBody, kTag)}});
        const std::string next = std::to_string(i + 1);
        // All six d pages redirect, which makes d5 the only user of the sixth status. They give a
        // bare file name where the c pages give a path from the root, so both forms are followed
        // through a chain.
        server.Set("/zh/tovek/d" + std::to_string(i), {{Redirect(statuses[i], "d" + next)}});
    }
    server.Set("/zh/tovek/d6", {{Ok200(kBody, kTag)}});
    // Ten replies are ready, more than can be used: the first request and five followed redirects
    // make six, and the sixth answer is refused.
    server.Set("/zh/tovek/loop", std::vector<Reply>(10, {Redirect("302 Found", "loop")}));
    // Relative, up a folder; absolute, to another server.
    server.Set("/zh/tovek/rel", {{Redirect("302 Found", "../mirror/rel")}});
    server.Set("/zh/mirror/rel", {{Ok200(kBody, kTag)}});
    server.Set("/zh/tovek/abs",
               {{Redirect("307 Temporary Redirect", "http://" + there + "/cdn/abs?token=1")}});
    // The query is part of the registered path, so a redirect followed without its token would not
    // find this reply.
    other.Set("/cdn/abs?token=1", {{Ok200(kBody, kTag)}});
    // A redirect that leads nowhere we go.
    server.Set("/zh/tovek/ftp", {{Redirect("302 Found", "ftp://" + there + "/x")}});
    server.Start();
    other.Start();
    const struct {
        const char* name;
        Cause cause;
        // A refused redirect is logged too, which is why the chains that are too long show six
        // lines although only five were followed.
        int redirects;  // lines logged
    } cases[] = {
        {"c0", Cause::kOk, 5},
        {"d0", Cause::kTooManyRedirects, 6},
        {"loop", Cause::kTooManyRedirects, 6},
        {"rel", Cause::kOk, 1},
        {"abs", Cause::kOk, 1},
        {"ftp", Cause::kRedirectRefused, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With a single location there is no fallback to cover up a refused redirect, so its cause
        // becomes the payload's.
        LocationOrder order({Base(here)});
        MemorySink sink(kBody);
        Lines lines;
        const FetchOutcome outcome = Fetch(order, c.name, sink, lines);
        EXPECT_EQ(outcome.cause, c.cause) << http::CauseName(outcome.cause);
        EXPECT_EQ(lines.redirects.size(), static_cast<std::size_t>(c.redirects));
        if (c.cause == Cause::kOk) {
            EXPECT_EQ(sink.bytes, kBody);
        } else {
            EXPECT_TRUE(sink.seeks.empty()) << "nothing of a redirect reaches the file";
            EXPECT_TRUE(Has(lines.redirects, std::string("refused=") + http::CauseName(c.cause)));
        }
    }
    // Both servers serve all the cases, so requests are looked up by path once the last case is
    // done.
    server.Stop();
    other.Stop();
    EXPECT_TRUE(server.seen("/zh/tovek/d6").empty()) << "the sixth redirect is not followed";
    EXPECT_EQ(server.seen("/zh/tovek/loop").size(), 6u);
    EXPECT_EQ(other.seen("/cdn/abs?token=1").size(), 1u);
}

TEST(Redirects, AResumedAttemptGoesWhereTheRedirectLed) {
    const std::string here = "127.44.21.3";
    PayloadServer server(here);
    constexpr std::size_t kCut = 50000;
    // The first attempt stops at 50000 bytes; the second asks the same address for the rest and is
    // sent on to the new one.
    server.Set("/zh/tovek/f",
               {CutAfter(Ok200(kBody, kTag), kCut), {Redirect("302 Found", "/zh/moved/f")}});
    // The second attempt gets 10000 bytes here before its cut, so the third has to ask from 60000.
    server.Set("/zh/moved/f", {CutAfter(Partial206(kBody, kCut, kTag), 10000),
                               {Partial206(kBody, kCut + 10000, kTag)}});
    server.Start();
    LocationOrder order({Base(here)});
    MemorySink sink(kBody);
    Lines lines;
    EXPECT_EQ(Fetch(order, "f", sink, lines).cause, Cause::kOk);
    server.Stop();
    EXPECT_EQ(sink.bytes, kBody);
    const auto moved = server.seen("/zh/moved/f");
    ASSERT_EQ(moved.size(), 2u);
    // The range and the tag learned from the first address both go along to the new one, so the
    // redirect does not throw away the 50000 bytes held.
    EXPECT_EQ(moved[0].range, "bytes=" + std::to_string(kCut) + "-");
    EXPECT_EQ(moved[0].ifRange, "\"v-1\"");
    EXPECT_EQ(moved[1].range, "bytes=" + std::to_string(kCut + 10000) + "-");
    // The two requests are the first download and the one that was redirected; the third attempt
    // went straight to the new address.
    EXPECT_EQ(server.seen("/zh/tovek/f").size(), 2u) << "later attempts stay where it led";
    ASSERT_EQ(lines.redirects.size(), 1u);
    // The n=2 is the number of the attempt that met the redirect, not a count of redirects.
    EXPECT_EQ(lines.redirects[0], "redirect payload=f n=2 status=302 from=\"http://" + here +
                                      "/zh/tovek/f\" to=\"http://" + here + "/zh/moved/f\"");
}

}  // namespace

TEST(Locations, WithAProxyAfterDirectTheLocationsAreTriedInTurn) {
    // A plan of direct then a proxy (a proxy script's "DIRECT; PROXY ..."), on a network where
    // direct is refused: a race of the locations' own hosts would find none, though each
    // attempt gets through by the proxy.
    PayloadServer proxy("127.44.23.11");
    ASSERT_TRUE(proxy.listening());
    // Only the first location's file is known to the proxy, and the single location line below
    // shows that the second was not turned to.
    proxy.Set("http://127.44.23.12/zh/tovek/f", {{Ok200(kBody, kTag)}});
    proxy.Start();
    // The routes are listed in the order they are to be tried. The first is refused, since nothing
    // listens at the location's own address, and the proxy then carries the request.
    transfer::RouteChooser plan({{"", 0}, {"127.44.23.11", 80}});
    LocationOrder order({Base("127.44.23.12"), Base("127.44.23.13")});
    PayloadTarget target;
    target.size = static_cast<std::int64_t>(kBody.size());
    target.name = "f";
    target.routes = &plan;
    MemorySink sink(kBody);
    Lines lines;
    FakeEnv env;
    const TransferRetryPolicy policy;
    const FetchOutcome outcome = transfer::FetchFromLocations(
        target, "f", order, sink, policy, env, Budget(env, policy.budget), &lines, kTimeoutMs);
    proxy.Stop();
    EXPECT_EQ(outcome.cause, Cause::kOk);
    EXPECT_TRUE(lines.notes.empty()) << lines.notes[0];
    // Moving from the direct route to the proxy costs no attempt: the location is fine on attempt
    // 1, and the refusal is not held against it.
    ExpectLocations(lines.locations, {"url=http://127.44.23.12/zh/tovek/ outcome=ok cause=ok "
                                      "status=200 attempts=1"});
}
