#include "transfer/download_location.h"

#include <algorithm>
#include <vector>

#include "http/ascii.h"

namespace transfer {

namespace {

using http::EqualsIgnoreCase;
using http::LowerAscii;

// Printable ASCII without the blank: what may stand in a request line as it is.
bool Sendable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f;
    });
}

std::string_view WithoutFragment(std::string_view text) {
    return text.substr(0, text.find('#'));
}

// "[user@]host[:port]" into host and port; false for an empty or unreadable one.
bool ReadAuthority(std::string_view authority, Target& target) {
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        authority.remove_prefix(at + 1);  // never sent, never shown
    }
    std::string_view host;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            return false;
        }
        port = rest.empty() ? rest : rest.substr(1);
        if (host.find(':') == std::string_view::npos ||
            !std::all_of(host.begin(), host.end(), [](char c) {
                return (c >= '0' && c <= '9') || (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f') ||
                       c == ':' || c == '.';
            })) {
            return false;
        }
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
        if (!std::all_of(host.begin(), host.end(), [](char c) {
                return (c >= '0' && c <= '9') || (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'z') ||
                       c == '.' || c == '-';
            })) {
            return false;
        }
    }
    if (host.empty() || port.size() > 5) {
        return false;
    }
    unsigned value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (!port.empty() && (value == 0 || value > 65535)) {
        return false;
    }
    target.host.clear();
    for (const char c : host) {
        target.host += LowerAscii(c);  // RFC 3986 3.2.2: a host is case-insensitive
    }
    const unsigned own = target.secure ? 443 : 80;
    target.port = port.empty() || value == own ? 0 : static_cast<std::uint16_t>(value);
    return true;
}

// RFC 3986 5.2.4, on a path that starts with "/": "." and ".." segments removed.
std::string RemoveDotSegments(std::string_view path) {
    const std::size_t query = path.find('?');
    const std::string_view tail = query == std::string_view::npos ? "" : path.substr(query);
    path = path.substr(0, query);
    std::vector<std::string_view> kept;
    std::size_t start = 1;
    bool endsInDirectory = false;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        const std::string_view segment = path.substr(start, end - start);
        endsInDirectory = slash == std::string_view::npos && (segment == "." || segment == "..");
        if (segment == "..") {
            if (!kept.empty()) {
                kept.pop_back();
            }
        } else if (segment != ".") {
            kept.push_back(segment);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
        if (start == path.size()) {
            kept.emplace_back();  // a trailing slash
            break;
        }
    }
    std::string out;
    for (const std::string_view segment : kept) {
        out += '/';
        out += segment;
    }
    if (out.empty() || endsInDirectory) {
        out += '/';
    }
    return out + std::string(tail);
}

}  // namespace

std::optional<Target> ParseTarget(std::string_view url) {
    url = WithoutFragment(url);
    Target target;
    std::size_t skip = 0;
    if (url.size() >= 8 && EqualsIgnoreCase(url.substr(0, 8), "https://")) {
        target.secure = true;
        skip = 8;
    } else if (url.size() >= 7 && EqualsIgnoreCase(url.substr(0, 7), "http://")) {
        skip = 7;
    } else {
        return std::nullopt;
    }
    if (!Sendable(url)) {
        return std::nullopt;
    }
    url.remove_prefix(skip);
    const std::size_t end = url.find_first_of("/?");
    if (!ReadAuthority(url.substr(0, end), target)) {
        return std::nullopt;
    }
    const std::string_view rest = end == std::string_view::npos ? "" : url.substr(end);
    if (rest.empty() || rest.front() == '?') {
        target.path.assign(1, '/');
        target.path.append(rest);
    } else {
        target.path = RemoveDotSegments(rest);
    }
    return target;
}

std::string DescribeTarget(const Target& target) {
    std::string url = target.secure ? "https://" : "http://";
    const bool v6 = target.host.find(':') != std::string::npos;
    if (v6) {
        url += '[';
    }
    url += target.host;
    if (v6) {
        url += ']';
    }
    if (target.port != 0) {
        url += ':';
        url += std::to_string(target.port);
    }
    url += target.path;
    return url;
}

Target Within(const Target& base, std::string_view name) {
    Target target = base;
    target.path += name;
    return target;
}

std::optional<Target> ResolveRedirect(const Target& from, std::string_view location) {
    // Blanks around the value are the field's, not the URL's.
    while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) {
        location.remove_prefix(1);
    }
    while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) {
        location.remove_suffix(1);
    }
    location = WithoutFragment(location);
    if (location.empty() || !Sendable(location)) {
        return std::nullopt;
    }
    if (std::optional<Target> absolute = ParseTarget(location)) {
        return absolute;
    }
    if (location.starts_with("//")) {
        return ParseTarget(std::string(from.secure ? "https:" : "http:") + std::string(location));
    }
    // Another scheme ("ftp:", "javascript:") before any '/' is not one we follow.
    const std::size_t colon = location.find(':');
    if (colon != std::string_view::npos && colon < location.find_first_of("/?")) {
        return std::nullopt;
    }
    Target target = from;
    if (location.front() == '/') {
        target.path = RemoveDotSegments(location);
    } else if (location.front() == '?') {
        target.path = from.path.substr(0, from.path.find('?')) + std::string(location);
    } else {
        const std::string directory =
            from.path.substr(0, from.path.substr(0, from.path.find('?')).rfind('/') + 1);
        target.path = RemoveDotSegments(directory + std::string(location));
    }
    return target;
}

bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

http::Cause RedirectAllowed(const Target& from, const Target& to) {
    return from.secure && !to.secure ? http::Cause::kRedirectRefused : http::Cause::kOk;
}

}  // namespace transfer
