// Where a payload is fetched from: a download location the build fixed, read as a URL value
// (http/url.h: the scheme, host, port and path of one URL, and the URL the log shows), a file
// within it, and where a redirect's Location leads from there and whether it may be followed.
// Pure text, so the rules are tested natively.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/transfer_cause.h"
#include "http/url.h"

namespace transfer {

// The value and its reader live with the other URL text (http/url.h).
using http::DescribeTarget;
using http::ParseTarget;
using http::Target;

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
