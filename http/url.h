// The one reader of http:// and https:// URLs, and the value it gives: the scheme (secure or
// not, written in any letter case), host, port and path, read once and carried whole. Pure text,
// without resolving or decoding anything. A download location and a redirect's Location are read
// as a request carries them; the proxy rules, and a URL handed to FetchFile or http_get, as they
// are written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct Target {
    bool secure = false;     // https
    std::string host;        // a name or an IPv4 address, or an IPv6 address without brackets
    std::uint16_t port = 0;  // 0: none (the scheme's own)
    std::string path;        // the request target (UrlReading says how much of the rest)
    bool operator==(const Target&) const = default;
};

enum class UrlReading {
    // What a request can carry: nothing but printable ASCII without the blank; a host of
    // letters, digits, '.' and '-' (or an IPv6 address), in lower case (RFC 3986 3.2.2); the
    // scheme's own port as 0; the path "/" and on, query included, no fragment, its dot segments
    // removed (none: "/").
    kRequest,
    // As written, for rules that match the URL by its text and for a request sent as given: a
    // host of any bytes but the blank, DEL and what separates it ("/\@[]?#;,"), in its own case;
    // the port as written (0 only when none is); the path verbatim from the first '/', '?' or
    // '#' after the host on, empty when nothing follows.
    kAsWritten,
};

// `url` when it is an absolute "http://" or "https://" URL (scheme in any case, RFC 3986 3.1)
// with a host and an optional port in 1..65535, read as `reading` says; user information before
// '@' is dropped (never sent, never shown). Nothing for anything else.
std::optional<Target> ParseTarget(std::string_view url, UrlReading reading = UrlReading::kRequest);

// The host and port of "[user@]host[:port]" or "[user@][v6][:port]" (`authority` ends before
// any '/'), read as `reading` says, into `target` (its `secure` chooses the scheme's own port);
// false, `target` untouched, when it is not one.
bool ReadAuthority(std::string_view authority, UrlReading reading, Target& target);

// The URL of `target`, as the log shows it; a target read as a request carries it reads back
// as itself.
std::string DescribeTarget(const Target& target);

// Printable ASCII without the blank: what may stand in a request line as it is.
bool IsSendable(std::string_view text);

// RFC 3986 5.2.4, on a path that starts with "/": "." and ".." segments removed, the query
// (from '?' on) left as it is.
std::string RemoveDotSegments(std::string_view path);

}  // namespace http
