/*
 * Checks how download addresses are formed and followed: a file name joined to a location's
 * folder, a redirect's Location value resolved against the address that sent it, and the rules on
 * which statuses and scheme changes are followed. The cases parse text into a Target, pass it to
 * the function under test and, where an address results, turn it back into text, so one comparison
 * covers scheme, host, path and query. No server is involved.
 */
#include "transfer/download_location.h"

#include <gtest/gtest.h>

namespace {

using transfer::Target;

// How a URL reads as a target is http/url.h's (tests/http/url_test.cpp).
TEST(DownloadLocation, FilesWithinALocation) {
    const Target base = *transfer::ParseTarget("https://dl.example/zh/tovek/");
    EXPECT_EQ(transfer::DescribeTarget(transfer::Within(base, "tovek.exe")),
              "https://dl.example/zh/tovek/tovek.exe");
}

TEST(DownloadLocation, WhereRedirectsLead) {
    const Target from = *transfer::ParseTarget("https://dl.example/zh/tovek/1.2/tovek.exe?v=1");
    struct Row {
        const char* location;
        const char* to;  // "" for none
    };
    // Relative values start from the folder /zh/tovek/1.2/. Five "../" climb past its three levels
    // and stop at the root, "?v=2" replaces only the query, and a fragment is dropped.
    const Row rows[] = {
        {"https://cdn.example/t/tovek.exe", "https://cdn.example/t/tovek.exe"},
        {"http://cdn.example/t/tovek.exe", "http://cdn.example/t/tovek.exe"},
        {"  https://cdn.example/x  ", "https://cdn.example/x"},
        {"//cdn.example/x", "https://cdn.example/x"},  // the scheme of the page it came from
        {"/mirror/tovek.exe", "https://dl.example/mirror/tovek.exe"},
        {"/a/../b/./tovek.exe", "https://dl.example/b/tovek.exe"},
        {"tovek-1.2.exe", "https://dl.example/zh/tovek/1.2/tovek-1.2.exe"},
        {"../1.3/tovek.exe", "https://dl.example/zh/tovek/1.3/tovek.exe"},
        {"../../../../../x", "https://dl.example/x"},
        {"?v=2", "https://dl.example/zh/tovek/1.2/tovek.exe?v=2"},
        {"/x#part", "https://dl.example/x"},
        {"https://login.portal.example/?next=https%3A%2F%2Fdl.example",
         "https://login.portal.example/?next=https%3A%2F%2Fdl.example"},
        {"", ""},
        {"ftp://cdn.example/x", ""},
        {"javascript:alert(1)", ""},
        {"/x\r\nSet-Cookie: a=b", ""},
        {"/a b", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.location);
        const std::optional<Target> to = transfer::ResolveRedirect(from, r.location);
        ASSERT_EQ(to.has_value(), *r.to != '\0');
        if (to) {
            EXPECT_EQ(transfer::DescribeTarget(*to), r.to);
        }
    }
}

TEST(DownloadLocation, RedirectsFollowed) {
    for (const int status : {301, 302, 303, 307, 308}) {
        EXPECT_TRUE(transfer::IsRedirect(status)) << status;
    }
    // Being a 3xx is not enough: 300, 304, 305 and 306 are not followed.
    for (const int status : {200, 300, 304, 305, 306, 404}) {
        EXPECT_FALSE(transfer::IsRedirect(status)) << status;
    }
    const Target secure = *transfer::ParseTarget("https://dl.example/x");
    const Target plain = *transfer::ParseTarget("http://dl.example/x");
    // Resolving and permitting are separate steps: ResolveRedirect accepts an http address from an
    // https page, and only this check refuses the downgrade.
    EXPECT_EQ(transfer::RedirectAllowed(secure, plain), http::Cause::kRedirectRefused);
    EXPECT_EQ(transfer::RedirectAllowed(plain, secure), http::Cause::kOk);
    EXPECT_EQ(transfer::RedirectAllowed(secure, secure), http::Cause::kOk);
    EXPECT_EQ(transfer::RedirectAllowed(plain, plain), http::Cause::kOk);
}

}  // namespace
