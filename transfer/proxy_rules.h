// The ways a request can take to the server (straight, or through an HTTP proxy) and the rules
// that choose them from proxy settings as Windows keeps them: the proxy text of the Internet
// settings and of a PAC script's answer, and the list of hosts that bypass the proxy. Pure
// functions over text, so the rules are tested natively; asking the system is
// transfer/system_proxy.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/proxy_route.h"

namespace transfer {

using http::ProxyRoute;
using http::RouteList;

// The proxies an http:// request (https:// when `secure`) may use, in order, from either form
// Windows hands out:
// - a proxy list, as the Internet settings and WinHTTP keep it: entries separated by ';' or
//   blanks, each "[SCHEME=][http://]HOST[:PORT][/]"; an entry for another scheme than the
//   request's ("https=" for http, "http=" for https, "ftp=", "socks=") or behind another URL
//   scheme ("https://", which would be TLS to the proxy itself) is skipped;
// - a PAC script's answer: "PROXY HOST:PORT; HTTP HOST:PORT; DIRECT" ("HTTPS" and "SOCKS"
//   entries skipped).
// The port defaults to 80; user information before '@' is dropped (never kept, never logged);
// entries that do not read as a host and a port in 1..65535 are skipped, as are repeats.
// "DIRECT" gives a direct route at its place. Keywords and schemes are case-insensitive.
RouteList ParseProxyList(std::string_view text, bool secure = false);

// The host (IPv6 without brackets) and port of an http:// or https:// URL (port 80 or 443 unless
// given), and which of the two it is.
struct UrlAuthority {
    std::string host;
    std::uint16_t port = 80;
    bool secure = false;
};
std::optional<UrlAuthority> HttpUrlAuthority(std::string_view url);

// Whether `host` (port `port`) is in a bypass list as the Internet settings keep it: patterns
// separated by ';' or blanks, '*' matching any run of characters, ASCII case ignored, each
// matched against the host and against "host:port" (an optional "http://" before a pattern is
// ignored, as is "https://" for a `secure` request; patterns for another scheme never match).
// "<local>" matches host names without a dot (not IP addresses); it applies only where it is
// listed.
bool Bypassed(std::string_view bypassList, std::string_view host, std::uint16_t port,
              bool secure = false);

// The order to try `proxies` in: as given, then direct as the last resort when the list does
// not name it already; direct alone for an empty list.
RouteList WithDirectLast(RouteList proxies);

// The routes to try, and how they were found, for the log: "manual", "bypass", "pac",
// "auto-detect" or "direct", then what failed on the way in parentheses. Never a URL, a user
// name or a password.
struct RoutePlan {
    RouteList routes;  // never empty
    std::string how;
};

// The manual settings' plan for `host:port`: "bypass" (direct alone) when the bypass list holds
// the host, "manual" (the proxies, then direct) when the proxy text names an HTTP proxy,
// "direct" otherwise.
RoutePlan ManualPlan(std::string_view proxyText, std::string_view bypassList, std::string_view host,
                     std::uint16_t port, bool secure = false);

// The plan from a discovery's answer (`source`: "pac" or "auto-detect"): the proxies it names,
// then direct; direct alone when it names none (it answered DIRECT) or when the answer's own
// bypass list holds the host. The user's manual bypass list does not apply: as on Windows, the
// script alone decides which hosts go direct.
RoutePlan DiscoveredPlan(std::string_view source, std::string_view proxyText,
                         std::string_view answerBypass, std::string_view host, std::uint16_t port,
                         bool secure = false);

}  // namespace transfer
