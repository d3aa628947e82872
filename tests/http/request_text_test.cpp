// The bytes a transfer sends, without a server: each GET form by route and port, the fields of a
// resumed request, the requests refused before anything is sent, and the CONNECT for a tunnel.
#include "http/request_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using http::Cause;

constexpr char kFields[] = "\r\nAccept:application/octet-stream\r\nConnection:close\r\n";

http::Request RequestFor(const std::string& host, bool secure, std::uint16_t port) {
    http::Request request;
    request.target.host = host;
    request.target.path = "/a/b.exe";
    request.target.secure = secure;
    request.target.port = port;
    return request;
}

TEST(RequestText, GetByRouteAndPort) {
    const http::ProxyRoute direct;
    const http::ProxyRoute proxy{"proxy.example", 3128};
    struct Case {
        const char* label;
        http::Request request;
        http::ProxyRoute route;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"direct, the scheme's port", RequestFor("dl.example", false, 0), direct,
         std::string("GET /a/b.exe HTTP/1.1\r\nHost:dl.example") + kFields + "\r\n"},
        {"the scheme's port named is left out of Host", RequestFor("dl.example", true, 443), direct,
         std::string("GET /a/b.exe HTTP/1.1\r\nHost:dl.example") + kFields + "\r\n"},
        {"a port of its own is in Host", RequestFor("dl.example", false, 8080), direct,
         std::string("GET /a/b.exe HTTP/1.1\r\nHost:dl.example:8080") + kFields + "\r\n"},
        {"80 is a port of its own over https", RequestFor("dl.example", true, 80), direct,
         std::string("GET /a/b.exe HTTP/1.1\r\nHost:dl.example:80") + kFields + "\r\n"},
        {"an IPv6 address in brackets", RequestFor("fd00::1", false, 8080), direct,
         std::string("GET /a/b.exe HTTP/1.1\r\nHost:[fd00::1]:8080") + kFields + "\r\n"},
        {"through a proxy: the absolute form", RequestFor("dl.example", false, 8080), proxy,
         std::string("GET http://dl.example:8080/a/b.exe HTTP/1.1\r\nHost:dl.example:8080") +
             kFields + "\r\n"},
        {"through a proxy's tunnel: the server's own form", RequestFor("dl.example", true, 0),
         proxy, std::string("GET /a/b.exe HTTP/1.1\r\nHost:dl.example") + kFields + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text;
        ASSERT_EQ(http::FormatRequest(c.request, c.route, text), Cause::kOk);
        EXPECT_EQ(text, c.text);
    }
}

TEST(RequestText, ResumedAsksForTheRestUnderItsValidator) {
    const struct {
        const char* label;
        std::string ifRange;
        std::int64_t offset;
        std::int64_t expectedSize;
        bool sent;
    } cases[] = {
        {"a strong tag", "\"v1\"", 1500, 4000, true},
        {"an HTTP date", "Sun, 06 Nov 1994 08:49:37 GMT", 1500, 4000, true},
        {"any size when none is expected", "\"v1\"", 1500, -1, true},
        {"a weak tag is refused", "W/\"v1\"", 1500, 4000, false},
        {"a quoted date is no tag and no date", "\"Sun, 06 Nov 1994 08:49:37 GMT", 1500, 4000,
         false},
        {"no validator", "", 1500, 4000, false},
        {"nothing left to ask for", "\"v1\"", 4000, 4000, false},
        {"a negative offset", "\"v1\"", -1, 4000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        http::Request request = RequestFor("dl.example", false, 0);
        request.ifRange = c.ifRange;
        request.offset = c.offset;
        request.expectedSize = c.expectedSize;
        std::string text;
        const Cause cause = http::FormatRequest(request, http::ProxyRoute{}, text);
        if (!c.sent) {
            EXPECT_EQ(cause, Cause::kRefusedInput);
            EXPECT_TRUE(text.empty());
            continue;
        }
        ASSERT_EQ(cause, Cause::kOk);
        EXPECT_EQ(text, std::string("GET /a/b.exe HTTP/1.1\r\nHost:dl.example") + kFields +
                            "Range: bytes=" + std::to_string(c.offset) +
                            "-\r\nIf-Range: " + c.ifRange + "\r\n\r\n");
    }
}

TEST(RequestText, ARunOfBlocksAsksForItselfAlone) {
    const struct {
        const char* label;
        std::int64_t offset;
        std::int64_t end;
        std::string ifRange;
        const char* range;  // nullptr: refused
    } cases[] = {
        {"from the start", 0, 1048576, "", "bytes=0-1048575"},
        {"one block in the middle", 2097152, 3145728, "", "bytes=2097152-3145727"},
        {"to the last byte", 7340032, 8000000, "", "bytes=7340032-7999999"},
        {"past the size", 7340032, 8000001, "", nullptr},
        {"empty", 4096, 4096, "", nullptr},
        {"under a validator", 0, 1048576, "\"v1\"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        http::Request request = RequestFor("dl.example", false, 0);
        request.offset = c.offset;
        request.end = c.end;
        request.ifRange = c.ifRange;
        request.expectedSize = 8000000;
        std::string text;
        const Cause cause = http::FormatRequest(request, http::ProxyRoute{}, text);
        if (c.range == nullptr) {
            EXPECT_EQ(cause, Cause::kRefusedInput);
            continue;
        }
        ASSERT_EQ(cause, Cause::kOk);
        EXPECT_EQ(text, std::string("GET /a/b.exe HTTP/1.1\r\nHost:dl.example") + kFields +
                            "Range: " + c.range + "\r\n\r\n");
    }
}

TEST(RequestText, RequestsThatWouldBreakTheRequestLineAreRefused) {
    const struct {
        const char* label;
        std::string host;
        std::string path;
    } cases[] = {
        {"no host", "", "/a"},
        {"no path", "dl.example", ""},
        {"a space in the host", "dl example", "/a"},
        {"a slash in the host", "dl.example/x", "/a"},
        {"a line break in the host", "dl.example\r\nX-Injected: 1", "/a"},
        {"a space in the path", "dl.example", "/a b"},
        {"a line break in the path", "dl.example", "/a\nX: 1"},
        {"a path beyond the request buffer", "dl.example",
         "/" + std::string(http::kRequestBufferSize, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        http::Request request = RequestFor(c.host, false, 0);
        request.target.path = c.path;
        std::string text;
        EXPECT_EQ(http::FormatRequest(request, http::ProxyRoute{}, text), Cause::kRefusedInput);
        std::vector<std::string> texts;
        EXPECT_EQ(http::FormatRequests(request, texts), Cause::kRefusedInput);
    }
}

TEST(RequestText, EveryRouteGetsItsOwnText) {
    http::Request request = RequestFor("dl.example", false, 0);
    request.routes = {http::ProxyRoute{"proxy.example", 3128}, http::ProxyRoute{}};
    std::vector<std::string> texts;
    ASSERT_EQ(http::FormatRequests(request, texts), Cause::kOk);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].substr(0, 32), "GET http://dl.example/a/b.exe HT");
    EXPECT_EQ(texts[1].substr(0, 17), "GET /a/b.exe HTTP");
    // No route named: direct alone.
    request.routes.clear();
    ASSERT_EQ(http::FormatRequests(request, texts), Cause::kOk);
    EXPECT_EQ(texts.size(), 1u);
}

TEST(RequestText, ConnectNamesTheHostsTlsPort) {
    const struct {
        const char* label;
        std::string host;
        std::uint16_t port;
        std::string text;
    } cases[] = {
        {"the scheme's port", "dl.example", 0,
         "CONNECT dl.example:443 HTTP/1.1\r\nHost:dl.example:443\r\n\r\n"},
        {"a port of its own", "dl.example", 8443,
         "CONNECT dl.example:8443 HTTP/1.1\r\nHost:dl.example:8443\r\n\r\n"},
        {"an IPv6 address in brackets", "fd00::1", 0,
         "CONNECT [fd00::1]:443 HTTP/1.1\r\nHost:[fd00::1]:443\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text;
        ASSERT_EQ(http::FormatConnect(RequestFor(c.host, true, c.port), text), Cause::kOk);
        EXPECT_EQ(text, c.text);
    }
    std::string text;
    EXPECT_EQ(
        http::FormatConnect(RequestFor(std::string(http::kRequestBufferSize, 'h'), true, 0), text),
        Cause::kRefusedInput);
}

}  // namespace
