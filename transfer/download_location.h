// Where a payload is fetched from, as a value: the scheme, host, port and path of one URL, read
// from a download location the build fixed or from a redirect's Location, and written back as a
// URL for the log (never with user information). Pure text, so the rules are tested natively.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/transfer_cause.h"

namespace transfer {

struct Target {
    bool secure = false;     // https
    std::string host;        // a name or an IPv4 address, or an IPv6 address without brackets
    std::uint16_t port = 0;  // 0: the scheme's own
    std::string path;        // the request target: "/" and on, query included, no fragment
    bool operator==(const Target&) const = default;
};

// An absolute "http://" or "https://" URL (scheme in any case) with a host, an optional port and
// a path (none: "/"); user information is dropped, a fragment too. Nothing for anything else, or
// for text a request could not carry (blanks, control or non-ASCII bytes).
std::optional<Target> ParseTarget(std::string_view url);

// The URL of `target`, as the log shows it.
std::string DescribeTarget(const Target& target);

// `base` (a location's URL, ending in "/") with `name` appended.
Target Within(const Target& base, std::string_view name);

// Where a redirect from `from` leads (RFC 9110 10.2.2, RFC 3986 5.2): an absolute URL, one
// without a scheme ("//host/path"), an absolute path, or a path relative to `from`'s, its dot
// segments removed. Nothing when `location` is none of these.
std::optional<Target> ResolveRedirect(const Target& from, std::string_view location);

// The statuses a GET is redirected by (RFC 9110 15.4): 301, 302, 303, 307 and 308.
bool IsRedirect(int status);

// The most redirects in a row followed for one payload at one location; one more is
// kTooManyRedirects, so a loop ends there.
inline constexpr int kMaxRedirects = 5;

// Whether a redirect from `from` to `to` may be followed: never from https down to plain http
// (kRedirectRefused); kOk otherwise.
http::Cause RedirectAllowed(const Target& from, const Target& to);

}  // namespace transfer
