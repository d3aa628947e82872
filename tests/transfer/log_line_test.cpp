// The fetch's log lines with hostile values where a server, a redirect or the system's proxy
// settings put text: each line stays one line, each such value reads back as itself from its
// quotes, and what the line says after it is still there.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/quoted_value.h"
#include "transfer/location_fetch.h"
#include "transfer/payload_fetch.h"

namespace {

using testing_support::IsOneLine;
using testing_support::ReadQuotedValue;

struct Hostile {
    const char* name;
    std::string value;
};

const std::vector<Hostile>& HostileValues() {
    static const std::vector<Hostile> values = {
        {"a bare CR", "http://a.test/x\rattempt payload=x cause=ok"},
        {"an LF and a forged line", "http://a.test/x\n2027-01-03 10:00:00.000 outcome installed"},
        {"escape sequences", "http://a.test/\x1b[2J\x1b]0;title\x07\x1b[31m"},
        {"quotes and another key", "http://a.test/\" refused=none to=\"http://b.test/"},
        {"backslashes and an escape's text", "http://a.test/\\x41\\\\\\\"\\"},
        {"bytes that are not UTF-8", "http://a.test/\xff\xfe\xc3\x28\x80"},
        {"a very long value", "http://a.test/" + std::string(100000, 'a') + "\r\n"},
        {"a NUL and DEL", std::string("http://a.test/\0\x7f", 16)},
    };
    return values;
}

// A line builder, what the line puts right before its outside value (its key and "="), and
// what it says right after the value.
struct Builder {
    const char* name;
    const char* lead;
    std::function<std::string(const std::string&)> line;
    std::string after;
    // What the value reads back as: the text itself unless the line adds to it.
    std::function<std::string(const std::string&)> readsAs = [](const std::string& v) { return v; };
};

transfer::AttemptRecord ThroughProxy(const std::string& host) {
    transfer::AttemptRecord r;
    r.payload = "tovek.exe";
    r.number = 2;
    r.route = http::ProxyRoute{host, 3128};
    r.result.address = "127.0.0.7";
    return r;
}

std::vector<Builder> Builders() {
    const auto bracketed = [](const std::string& v) { return http::UrlHost(v); };
    return {
        {"redirect from", "from=",
         [](const std::string& v) {
             transfer::RedirectRecord r;
             r.payload = "tovek.exe";
             r.from = v;
             r.to = "http://b.test/";
             return transfer::DescribeRedirect(r);
         },
         " to=\"http://b.test/\""},
        {"redirect to (a Location that leads nowhere)", "to=",
         [](const std::string& v) {
             transfer::RedirectRecord r;
             r.payload = "tovek.exe";
             r.from = "http://a.test/";
             r.to = v;
             r.cause = http::Cause::kRedirectRefused;
             return transfer::DescribeRedirect(r);
         },
         " refused=redirect-refused"},
        {"attempt's proxy host", "route=proxy:",
         [](const std::string& v) { return transfer::DescribeAttempt(ThroughProxy(v)); },
         ":3128 address=127.0.0.7 ", bracketed},
        {"progress's proxy host", "route=proxy:",
         [](const std::string& v) {
             transfer::ProgressRecord r;
             r.payload = "tovek.exe";
             r.route = http::ProxyRoute{v, 8080};
             return transfer::DescribeProgress(r);
         },
         ":8080 held=", bracketed},
        {"routes line's proxy host", "proxy ",
         [](const std::string& v) {
             return "routes manual: " + transfer::LoggedRoute({v, 80}, ' ') + ", direct";
         },
         ":80, direct", bracketed},
        {"location's last URL", "last=",
         [](const std::string& v) {
             transfer::LocationRecord r;
             r.payload = "tovek.exe";
             r.url = "http://a.test/zh/";
             r.outcome.cause = http::Cause::kHtmlAnswer;
             r.outcome.last.host = "a.test";
             r.outcome.last.path = v;
             return transfer::DescribeLocation(r);
         },
         " status-line=\"\"", [](const std::string& v) { return "http://a.test" + v; }},
    };
}

TEST(LogLines, OutsideValuesStayOneQuotedValue) {
    for (const Builder& b : Builders()) {
        SCOPED_TRACE(b.name);
        for (const Hostile& h : HostileValues()) {
            SCOPED_TRACE(h.name);
            const std::string line = b.line(h.value);
            EXPECT_TRUE(IsOneLine(line, true)) << line.substr(0, 300);
            std::string_view rest;
            const std::optional<std::string> value = ReadQuotedValue(line, b.lead, rest);
            ASSERT_TRUE(value) << line.substr(0, 300);
            EXPECT_EQ(*value, b.readsAs(h.value));
            EXPECT_TRUE(rest.starts_with(b.after)) << rest.substr(0, 100);
        }
    }
}

// Without a Location at all the line says so in its own word, not as a quoted nothing.
TEST(LogLines, ARedirectWithoutALocationSaysSo) {
    transfer::RedirectRecord r;
    r.payload = "tovek.exe";
    r.number = 1;
    r.status = 302;
    r.from = "http://a.test/zh/tovek.exe";
    r.cause = http::Cause::kRedirectRefused;
    EXPECT_EQ(transfer::DescribeRedirect(r),
              "redirect payload=tovek.exe n=1 status=302 from=\"http://a.test/zh/tovek.exe\" to=- "
              "refused=redirect-refused");
}

// Our own words stay bare: a direct route, numbers, causes.
TEST(LogLines, OwnWordsStayBare) {
    transfer::AttemptRecord r = ThroughProxy("");
    r.number = 1;
    r.result.status = 200;
    EXPECT_EQ(transfer::DescribeAttempt(r),
              "attempt payload=tovek.exe n=1 route=direct address=127.0.0.7 range=0- cause=ok "
              "status=200 bytes=0 ms=0 wait=none");
    EXPECT_EQ(transfer::LoggedRoute({"::1", 3128}, ' '), "proxy \"[::1]\":3128");
}

}  // namespace
