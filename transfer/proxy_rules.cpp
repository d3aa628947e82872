#include "transfer/proxy_rules.h"

#include <algorithm>
#include <array>
#include <utility>

#include "http/ascii.h"
#include "http/url.h"

namespace transfer {

namespace {

using http::EqualsIgnoreCase;
using http::LowerAscii;
using http::UrlHost;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The index of the first blank of `text`, or its size when it has none.
std::size_t FirstBlank(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && !IsBlank(text[i])) {
        ++i;
    }
    return i;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Calls `take` with each non-empty piece of `text` between separators.
template <typename IsSeparator, typename Take>
void ForEachPiece(std::string_view text, IsSeparator isSeparator, Take take) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isSeparator(text[i])) {
            if (i > start) {
                take(text.substr(start, i - start));
            }
            start = i + 1;
        }
    }
}

bool IsListSeparator(char c) {
    return c == ';' || IsBlank(c);
}

// Removes a leading "SCHEME://"; false when the scheme is not `scheme` (the entry is not ours).
bool StripScheme(std::string_view& text, std::string_view scheme = "http") {
    const std::size_t at = text.find("://");
    if (at == std::string_view::npos) {
        return true;
    }
    if (!EqualsIgnoreCase(text.substr(0, at), scheme)) {
        return false;
    }
    text.remove_prefix(at + 3);
    return true;
}

// "[user@]HOST[:PORT]" or "[user@][IPV6][:PORT]" as written, anything from the first '/' on
// ignored; the port 80 unless given.
std::optional<UrlAuthority> ParseAuthority(std::string_view text) {
    http::Target read;
    if (!http::ReadAuthority(text.substr(0, text.find('/')), http::UrlReading::kAsWritten, read)) {
        return std::nullopt;
    }
    return UrlAuthority{std::move(read.host), read.port == 0 ? std::uint16_t{80} : read.port};
}

void AddOnce(RouteList& routes, ProxyRoute route) {
    const auto same = [&route](const ProxyRoute& r) {
        return EqualsIgnoreCase(r.host, route.host) && r.port == route.port;
    };
    if (std::none_of(routes.begin(), routes.end(), same)) {
        routes.push_back(std::move(route));
    }
}

void AddProxy(RouteList& routes, std::string_view address) {
    if (!StripScheme(address)) {
        return;
    }
    if (EqualsIgnoreCase(address, "DIRECT")) {
        AddOnce(routes, ProxyRoute{});
        return;
    }
    if (std::optional<UrlAuthority> a = ParseAuthority(address)) {
        AddOnce(routes, ProxyRoute{std::move(a->host), a->port});
    }
}

// One entry of a proxy list: "[SCHEME=]ADDRESS", SCHEME the request's.
void AddListEntry(RouteList& routes, std::string_view entry, bool secure) {
    const std::size_t equals = entry.find('=');
    if (equals != std::string_view::npos) {
        if (!EqualsIgnoreCase(entry.substr(0, equals), secure ? "https" : "http")) {
            return;
        }
        entry.remove_prefix(equals + 1);
    }
    AddProxy(routes, entry);
}

// Keywords of a PAC answer's entries: PROXY and HTTP name an HTTP proxy; the others name proxies
// this client cannot speak to.
enum class PacKeyword { kNone, kHttpProxy, kOther };

PacKeyword KeywordOf(std::string_view word) {
    if (EqualsIgnoreCase(word, "PROXY") || EqualsIgnoreCase(word, "HTTP")) {
        return PacKeyword::kHttpProxy;
    }
    constexpr std::array<std::string_view, 4> kOthers = {"HTTPS", "SOCKS", "SOCKS4", "SOCKS5"};
    for (const std::string_view other : kOthers) {
        if (EqualsIgnoreCase(word, other)) {
            return PacKeyword::kOther;
        }
    }
    return PacKeyword::kNone;
}

// '*' matches any run of characters (none included); ASCII case ignored.
bool Matches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && LowerAscii(pattern[p]) == LowerAscii(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace

RouteList ParseProxyList(std::string_view text, bool secure) {
    RouteList routes;
    ForEachPiece(
        text, [](char c) { return c == ';'; },
        [&routes, secure](std::string_view piece) {
            piece = Trim(piece);
            const std::size_t blank = FirstBlank(piece);
            const PacKeyword keyword = KeywordOf(piece.substr(0, blank));
            if (keyword != PacKeyword::kNone && blank < piece.size()) {
                if (keyword == PacKeyword::kHttpProxy) {
                    const std::string_view rest = Trim(piece.substr(blank));
                    AddProxy(routes, rest.substr(0, FirstBlank(rest)));
                }
                return;
            }
            ForEachPiece(piece, IsBlank, [&routes, secure](std::string_view entry) {
                AddListEntry(routes, entry, secure);
            });
        });
    return routes;
}

std::optional<UrlAuthority> HttpUrlAuthority(std::string_view url) {
    // As written: the rules match the host by its text, in its own case.
    std::optional<http::Target> target = http::ParseTarget(url, http::UrlReading::kAsWritten);
    if (!target) {
        return std::nullopt;
    }
    const std::uint16_t own = target->secure ? 443 : 80;
    return UrlAuthority{std::move(target->host), target->port == 0 ? own : target->port,
                        target->secure};
}

bool Bypassed(std::string_view bypassList, std::string_view host, std::uint16_t port, bool secure) {
    if (host.empty()) {
        return false;
    }
    const bool v6 = host.find(':') != std::string_view::npos;
    const std::string bracketed = UrlHost(host);
    const std::string withPort = bracketed + ":" + std::to_string(port);
    bool bypassed = false;
    ForEachPiece(bypassList, IsListSeparator, [&](std::string_view pattern) {
        if (bypassed) {
            return;
        }
        if (EqualsIgnoreCase(pattern, "<local>")) {
            // A plain name; an IPv4 address has dots, an IPv6 one colons.
            bypassed = !v6 && host.find('.') == std::string_view::npos;
            return;
        }
        if (pattern.front() == '<' || !StripScheme(pattern, secure ? "https" : "http")) {
            return;  // another token ("<-loopback>"), or another scheme's pattern
        }
        while (!pattern.empty() && pattern.back() == '/') {
            pattern.remove_suffix(1);
        }
        bypassed = !pattern.empty() && (Matches(pattern, host) || Matches(pattern, bracketed) ||
                                        Matches(pattern, withPort));
    });
    return bypassed;
}

RouteList WithDirectLast(RouteList proxies) {
    if (std::none_of(proxies.begin(), proxies.end(),
                     [](const ProxyRoute& r) { return r.direct(); })) {
        proxies.push_back(ProxyRoute{});
    }
    return proxies;
}

namespace {

bool AnyProxy(const RouteList& routes) {
    return std::any_of(routes.begin(), routes.end(),
                       [](const ProxyRoute& r) { return !r.direct(); });
}

}  // namespace

RoutePlan ManualPlan(std::string_view proxyText, std::string_view bypassList, std::string_view host,
                     std::uint16_t port, bool secure) {
    RouteList proxies = ParseProxyList(proxyText, secure);
    // DIRECT belongs to PAC answers; in the manual text it means nothing, and direct comes last.
    std::erase_if(proxies, [](const ProxyRoute& r) { return r.direct(); });
    if (proxies.empty()) {
        return {RouteList{ProxyRoute{}}, "direct"};
    }
    if (Bypassed(bypassList, host, port, secure)) {
        return {RouteList{ProxyRoute{}}, "bypass"};
    }
    return {WithDirectLast(std::move(proxies)), "manual"};
}

RoutePlan DiscoveredPlan(std::string_view source, std::string_view proxyText,
                         std::string_view answerBypass, std::string_view host, std::uint16_t port,
                         bool secure) {
    RouteList proxies = ParseProxyList(proxyText, secure);
    if (!AnyProxy(proxies) || Bypassed(answerBypass, host, port, secure)) {
        return {RouteList{ProxyRoute{}}, std::string(source)};
    }
    return {WithDirectLast(std::move(proxies)), std::string(source)};
}

}  // namespace transfer
