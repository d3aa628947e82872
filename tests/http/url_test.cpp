#include "http/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using http::ParseTarget;
using http::Target;
using http::UrlReading;

TEST(Url, ReadAsARequestCarriesIt) {
    struct Row {
        const char* url;
        bool ok;
        const char* described;  // what the log shows: the URL as it is understood
    };
    const Row rows[] = {
        {"https://dl.example/zh/tovek/", true, "https://dl.example/zh/tovek/"},
        {"http://127.0.0.1/zh/tovek/a.bin", true, "http://127.0.0.1/zh/tovek/a.bin"},
        {"HTTPS://DL.Example:443/x", true, "https://dl.example/x"},  // the scheme's own port
        {"hTtP://dl.example:80/x", true, "http://dl.example/x"},
        {"https://dl.example:80/x", true, "https://dl.example:80/x"},
        {"http://dl.example:8080/x?sig=1&e=2", true, "http://dl.example:8080/x?sig=1&e=2"},
        {"http://dl.example", true, "http://dl.example/"},
        {"http://dl.example:", true, "http://dl.example/"},  // an empty port is none
        {"http://dl.example?x", true, "http://dl.example/?x"},
        {"http://dl.example#top", true, "http://dl.example/"},
        {"http://dl.example/a/#frag", true, "http://dl.example/a/"},
        {"http://dl.example/a#b c", true, "http://dl.example/a"},  // a fragment is never sent
        {"https://user:secret@dl.example/x", true, "https://dl.example/x"},  // never kept
        {"http://a@b@dl.example/x", true, "http://dl.example/x"},
        {"http://[::1]:81/x", true, "http://[::1]:81/x"},
        {"https://[::A]/x", true, "https://[::a]/x"},
        {"http://dl.example/a/./b/../c", true, "http://dl.example/a/c"},
        {"ftp://dl.example/x", false, ""},
        {"http:/dl.example/x", false, ""},
        {"http:///x", false, ""},
        {"http://dl.example:0/x", false, ""},
        {"http://dl.example:65536/x", false, ""},
        {"http://dl.example:000080/x", false, ""},
        {"http://dl.example:8o/x", false, ""},
        {"http://dl example/x", false, ""},
        {"http://dl_example/x", false, ""},
        {"http://dl.example/a b", false, ""},
        {"http://dl.example/a\r\nX-Injected: 1", false, ""},
        {"http://dl.example/\x7f", false, ""},
        {"http://d\xc3\xa9.example/x", false, ""},
        {"http://[proxy]/x", false, ""},
        {"http://[::1/x", false, ""},
        {"http://[::1]x/", false, ""},
        {"dl.example/x", false, ""},
        {"http:", false, ""},
        {"", false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        const std::optional<Target> t = ParseTarget(r.url);
        ASSERT_EQ(t.has_value(), r.ok);
        if (t) {
            EXPECT_EQ(http::DescribeTarget(*t), r.described);
            EXPECT_EQ(ParseTarget(http::DescribeTarget(*t)), t) << "reads back as itself";
        }
    }
}

TEST(Url, ReadAsWritten) {
    // What the proxy rules match by, and what FetchFile and http_get send as given.
    struct Row {
        const char* url;
        bool ok;
        bool secure;
        const char* host;
        std::uint16_t port;
        const char* path;
    };
    const Row rows[] = {
        {"http://127.0.0.1/zh/tovek/a.bin", true, false, "127.0.0.1", 0, "/zh/tovek/a.bin"},
        {"HTTPS://Host.Example:443/x", true, true, "Host.Example", 443, "/x"},
        {"http://host:", true, false, "host", 0, ""},
        {"http://host", true, false, "host", 0, ""},
        {"http://host?x=1", true, false, "host", 0, "?x=1"},
        {"http://host#top", true, false, "host", 0, "#top"},
        {"http://host/a/../b#top", true, false, "host", 0, "/a/../b#top"},
        {"http://host/a b\xc3\xa9", true, false, "host", 0, "/a b\xc3\xa9"},
        {"http://u:p@host/", true, false, "host", 0, "/"},
        {"http://h\xc3\xa9_st/x", true, false, "h\xc3\xa9_st", 0, "/x"},
        {"https://[::A]:444/", true, true, "::A", 444, "/"},
        {"http://ho st/x", false, false, "", 0, ""},
        {"http://ho\\st/x", false, false, "", 0, ""},
        {"http://ho;st/x", false, false, "", 0, ""},
        {"http://[host]/x", false, false, "", 0, ""},
        {"http://host:99999/", false, false, "", 0, ""},
        {"http://host:0/", false, false, "", 0, ""},
        {"http:///x", false, false, "", 0, ""},
        {"ftp://host/", false, false, "", 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        const std::optional<Target> t = ParseTarget(r.url, UrlReading::kAsWritten);
        ASSERT_EQ(t.has_value(), r.ok);
        if (t) {
            EXPECT_EQ(*t, (Target{r.secure, r.host, r.port, r.path}));
        }
    }
}

TEST(Url, AuthorityAlone) {
    // A proxy list's entries are authorities without a scheme.
    struct Row {
        const char* authority;
        UrlReading reading;
        bool ok;
        const char* host;
        std::uint16_t port;
    };
    const Row rows[] = {
        {"Proxy.Example:3128", UrlReading::kAsWritten, true, "Proxy.Example", 3128},
        {"Proxy.Example:3128", UrlReading::kRequest, true, "proxy.example", 3128},
        {"proxy:80", UrlReading::kAsWritten, true, "proxy", 80},
        {"proxy:80", UrlReading::kRequest, true, "proxy", 0},
        {"user@[::1]", UrlReading::kAsWritten, true, "::1", 0},
        {"", UrlReading::kAsWritten, false, "", 0},
        {":80", UrlReading::kAsWritten, false, "", 0},
        {"proxy:-1", UrlReading::kAsWritten, false, "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.authority);
        Target t{false, "untouched", 7, ""};
        ASSERT_EQ(http::ReadAuthority(r.authority, r.reading, t), r.ok);
        EXPECT_EQ(t.host, r.ok ? r.host : "untouched");
        EXPECT_EQ(t.port, r.ok ? r.port : 7);
    }
}

TEST(Url, DotSegments) {
    struct Row {
        const char* path;
        const char* removed;
    };
    const Row rows[] = {
        {"/", "/"},         {"/a/b/c", "/a/b/c"},
        {"/a/./b", "/a/b"}, {"/a/../b", "/b"},
        {"/../../x", "/x"}, {"/a/b/..", "/a/"},
        {"/a/.", "/a/"},    {"/a/", "/a/"},
        {"/a//b", "/a//b"}, {"/a/../b?x=/../y", "/b?x=/../y"},  // the query is not a path
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(http::RemoveDotSegments(r.path), r.removed);
    }
}

}  // namespace
