#include "transfer/proxy_rules.h"

#include <gtest/gtest.h>

#include <ostream>

namespace http {
// Failures name routes as the log does.
void PrintTo(const ProxyRoute& route, std::ostream* os) {
    *os << DescribeRoute(route);
}
}  // namespace http

namespace {

using http::ProxyRoute;
using http::RouteList;

const ProxyRoute kDirect{};

TEST(ProxyRules, ProxyTexts) {
    struct Row {
        const char* label;
        const char* text;
        RouteList routes;
    };
    const Row rows[] = {
        // The Internet settings' proxy list.
        {"host and port", "127.0.0.7:3128", {{"127.0.0.7", 3128}}},
        {"port defaults to 80", "proxy", {{"proxy", 80}}},
        {"empty port is 80", "proxy:", {{"proxy", 80}}},
        {"http:// and a slash tolerated", "http://proxy.example:8080/", {{"proxy.example", 8080}}},
        {"scheme case ignored, host kept", "HTTP://Proxy:8080", {{"Proxy", 8080}}},
        {"per-scheme list: the http entry", "http=h1:81;https=h2:443;ftp=h3:21", {{"h1", 81}}},
        {"per-scheme list without http", "https=h2:443;ftp=h3:21;socks=s:1080", {}},
        {"an entry without scheme serves http", "https=h2:443;h4:82", {{"h4", 82}}},
        {"scheme name case ignored", "HTTP=h1:81", {{"h1", 81}}},
        {"blanks separate entries too", "h1:81 h2:82\th3", {{"h1", 81}, {"h2", 82}, {"h3", 80}}},
        {"stray separators", " ; h1:81;;  h2:82 ; ", {{"h1", 81}, {"h2", 82}}},
        {"several http entries in order", "http=h1:81;http=h2:82", {{"h1", 81}, {"h2", 82}}},
        {"repeats once, case ignored", "h1:81;h1:81;H1:81;h1", {{"h1", 81}, {"h1", 80}}},
        {"credentials dropped", "user:secret@h:81", {{"h", 81}}},
        {"credentials dropped after http://", "http=http://user:secret@h:81/", {{"h", 81}}},
        {"IPv6 in brackets", "[::1]:3128;[fe80::1]", {{"::1", 3128}, {"fe80::1", 80}}},
        {"IPv6 without brackets is ambiguous", "::1:3128", {}},
        {"bracket not closed", "[::1:3128", {}},
        {"not an IPv6 address in brackets", "[proxy]:3128", {}},
        {"port 0", "h:0", {}},
        {"port too large", "h:65536;h:123456", {}},
        {"highest port", "h:65535", {{"h", 65535}}},
        {"port not a number", "h:8o80;h:-1;h:+80", {}},
        {"text after the port", "h:80x", {}},
        {"a TLS proxy is not ours", "https://h:443", {}},
        {"nothing", "", {}},
        {"separators only", ";; \t ;", {}},
        // A PAC script's answer.
        {"PAC proxy then direct", "PROXY 127.0.0.7:3128; DIRECT", {{"127.0.0.7", 3128}, kDirect}},
        {"PAC proxies in order", "PROXY a:1; PROXY b:2", {{"a", 1}, {"b", 2}}},
        {"PAC keywords in any case", "proxy a:1;direct", {{"a", 1}, kDirect}},
        {"PAC direct alone", "DIRECT", {kDirect}},
        {"PAC direct first", "DIRECT; PROXY a:1", {kDirect, {"a", 1}}},
        {"PAC HTTP keyword", "HTTP h:8080", {{"h", 8080}}},
        {"PAC TLS and SOCKS skipped",
         "HTTPS a:443; SOCKS5 s:1080; SOCKS t:1080; PROXY p:8080",
         {{"p", 8080}}},
        {"PAC blanks around", "  PROXY   a:1  ;  DIRECT  ", {{"a", 1}, kDirect}},
        {"PAC proxy without port", "PROXY a", {{"a", 80}}},
        {"PAC direct once", "DIRECT;DIRECT", {kDirect}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(transfer::ParseProxyList(r.text), r.routes) << "text: " << r.text;
    }
}

// An https download takes the list's https entries and those for every scheme; the proxy itself
// is still spoken to in plain HTTP (a CONNECT tunnel), so a TLS proxy stays out.
TEST(ProxyRules, ProxyTextsForHttps) {
    struct Row {
        const char* label;
        const char* text;
        RouteList routes;
    };
    const Row rows[] = {
        {"per-scheme list: the https entry", "http=h1:81;https=h2:3128;ftp=h3:21", {{"h2", 3128}}},
        {"per-scheme list without https", "http=h1:81;ftp=h3:21", {}},
        {"an entry without scheme serves https", "http=h1:81;h4:82", {{"h4", 82}}},
        {"scheme name case ignored", "HTTPS=h2:3128", {{"h2", 3128}}},
        {"http:// before the proxy's address", "https=http://h2:3128", {{"h2", 3128}}},
        {"a TLS proxy is not ours", "https=https://h2:443", {}},
        {"PAC proxies as for http", "PROXY a:1; DIRECT", {{"a", 1}, kDirect}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(transfer::ParseProxyList(r.text, true), r.routes) << "text: " << r.text;
    }
    EXPECT_EQ(transfer::ManualPlan("http=h1:81", "", "host", 443, true).how, "direct");
    EXPECT_EQ(transfer::ManualPlan("https=h2:82", "https://host", "host", 443, true).how, "bypass");
    EXPECT_EQ(transfer::ManualPlan("https=h2:82", "http://host", "host", 443, true).how, "manual");
}

TEST(ProxyRules, UrlAuthority) {
    struct Row {
        const char* url;
        bool ok;
        const char* host;
        std::uint16_t port;
    };
    const Row rows[] = {
        {"http://127.0.0.1/zh/tovek/tovek.exe", true, "127.0.0.1", 80},
        {"https://host/", true, "host", 443},
        {"HTTPS://host:8443/", true, "host", 8443},
        {"https://[::1]/", true, "::1", 443},
        {"https://[::1]:444/", true, "::1", 444},
        {"HTTP://Host.Example:8080/x", true, "Host.Example", 8080},
        {"http://host", true, "host", 80},
        {"http://host?x=1", true, "host", 80},
        {"http://host#top", true, "host", 80},
        {"http://u:p@host/", true, "host", 80},
        {"http://[::1]:81/", true, "::1", 81},
        {"ftp://host/", false, "", 0},
        {"http:///x", false, "", 0},
        {"http://host:99999/", false, "", 0},
        {"http:", false, "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        const std::optional<transfer::UrlAuthority> a = transfer::HttpUrlAuthority(r.url);
        ASSERT_EQ(a.has_value(), r.ok);
        if (a) {
            EXPECT_EQ(a->host, r.host);
            EXPECT_EQ(a->port, r.port);
            EXPECT_EQ(a->secure, r.url[4] == 's' || r.url[4] == 'S');
        }
    }
}

TEST(ProxyRules, BypassList) {
    struct Row {
        const char* list;
        const char* host;
        std::uint16_t port;
        bool bypassed;
    };
    const Row rows[] = {
        {"<local>", "intranet", 80, true},
        {"<LOCAL>", "intranet", 80, true},
        {"<local>", "intranet.example", 80, false},
        {"<local>", "127.0.0.1", 80, false},
        {"<local>", "::1", 80, false},
        {"", "intranet", 80, false},  // <local> only when listed
        {"bypassme.example", "bypassme.example", 80, true},
        {"bypassme.example", "notbypassme.example", 80, false},
        {"bypassme.example", "bypassme.example.org", 80, false},
        {"<local>;bypassme.example", "bypassme.example", 80, true},
        {"*.example.com", "a.example.com", 80, true},
        {"*.example.com", "A.EXAMPLE.COM", 80, true},
        {"*.EXAMPLE.com", "a.b.example.com", 80, true},
        {"*.example.com", "example.com", 80, false},
        {"*.example.com", "a.example.com.evil", 80, false},
        {"127.0.0.*", "127.0.0.7", 80, true},
        {"127.*", "127.47.1.2", 80, true},
        {"127.*", "10.127.0.1", 80, false},
        {"10.*  *.corp;<local>", "build.corp", 80, true},
        {"10.*  *.corp;<local>", "build", 80, true},
        {"10.*  *.corp;<local>", "www.example", 80, false},
        {"host:8080", "host", 8080, true},
        {"host:8080", "host", 80, false},
        {"*:8080", "anything.example", 8080, true},
        {"http://*.example.com", "a.example.com", 80, true},
        {"http://*.example.com/", "a.example.com", 80, true},
        {"https://*.example.com", "a.example.com", 80, false},
        {"<-loopback>", "localhost", 80, false},
        {"*", "anything", 80, true},
        {"a*b*c", "axxbyyc", 80, true},
        {"a*b*c", "axxbyy", 80, false},
        {"*a*a", "aaa", 80, true},
        {"[::1]", "::1", 80, true},
        {";; ;", "host", 80, false},
        {"host", "", 80, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "'" << r.list << "' for " << r.host << ":" << r.port);
        EXPECT_EQ(transfer::Bypassed(r.list, r.host, r.port), r.bypassed);
    }
}

TEST(ProxyRules, ManualSettings) {
    struct Row {
        const char* label;
        const char* proxy;
        const char* bypass;
        const char* host;
        RouteList routes;
        const char* how;
    };
    const Row rows[] = {
        {"proxy then direct",
         "127.0.0.7:3128",
         "",
         "files.example",
         {{"127.0.0.7", 3128}, kDirect},
         "manual"},
        {"host in the bypass list",
         "127.0.0.7:3128",
         "<local>;bypassme.example",
         "bypassme.example",
         {kDirect},
         "bypass"},
        {"host not in it",
         "127.0.0.7:3128",
         "<local>;bypassme.example",
         "files.example",
         {{"127.0.0.7", 3128}, kDirect},
         "manual"},
        {"plain name with <local>", "127.0.0.7:3128", "<local>", "files", {kDirect}, "bypass"},
        {"plain name without <local>",
         "127.0.0.7:3128",
         "",
         "files",
         {{"127.0.0.7", 3128}, kDirect},
         "manual"},
        {"several proxies",
         "a:1;b:2",
         "",
         "files.example",
         {{"a", 1}, {"b", 2}, kDirect},
         "manual"},
        {"no http proxy in the text", "https=h:443", "", "files.example", {kDirect}, "direct"},
        {"DIRECT means nothing here",
         "DIRECT a:1",
         "",
         "files.example",
         {{"a", 1}, kDirect},
         "manual"},
        {"nothing set", "", "*", "files.example", {kDirect}, "direct"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const transfer::RoutePlan plan = transfer::ManualPlan(r.proxy, r.bypass, r.host, 80);
        EXPECT_EQ(plan.routes, r.routes);
        EXPECT_EQ(plan.how, r.how);
    }
}

TEST(ProxyRules, DiscoveredAnswers) {
    struct Row {
        const char* label;
        const char* proxy;
        const char* bypass;
        RouteList routes;
    };
    const Row rows[] = {
        // Wine keeps only the first entry of "PROXY h:p; DIRECT": direct comes last all the same.
        {"one proxy", "127.0.0.7:3128", "", {{"127.0.0.7", 3128}, kDirect}},
        {"the script's own fallback order", "a:1;DIRECT;b:2", "", {{"a", 1}, kDirect, {"b", 2}}},
        {"answer in PAC form", "PROXY a:1; PROXY b:2", "", {{"a", 1}, {"b", 2}, kDirect}},
        {"answered DIRECT", "", "", {kDirect}},
        {"only proxies this client cannot use", "SOCKS s:1080", "", {kDirect}},
        {"the answer's own bypass list", "a:1", "*.example", {kDirect}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const transfer::RoutePlan plan =
            transfer::DiscoveredPlan("pac", r.proxy, r.bypass, "files.example", 80);
        EXPECT_EQ(plan.routes, r.routes);
        EXPECT_EQ(plan.how, "pac");
    }
    EXPECT_EQ(transfer::WithDirectLast({}), RouteList{kDirect});
    EXPECT_EQ(transfer::WithDirectLast({{"a", 1}}), (RouteList{{"a", 1}, kDirect}));
    EXPECT_EQ(transfer::WithDirectLast({kDirect, {"a", 1}}), (RouteList{kDirect, {"a", 1}}));
}

TEST(ProxyRules, LogNames) {
    EXPECT_EQ(http::DescribeRoute(kDirect), "direct");
    EXPECT_EQ(http::DescribeRoute({"127.0.0.7", 3128}), "proxy 127.0.0.7:3128");
    EXPECT_EQ(http::DescribeRoute({"::1", 3128}), "proxy [::1]:3128");
}

}  // namespace
