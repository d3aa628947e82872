#include "http/url.h"

#include <algorithm>
#include <vector>

#include "http/ascii.h"

namespace http {

namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kHttpsScheme = "https://";

bool StartsIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool IsRequestHostChar(char c) {
    return (c >= '0' && c <= '9') || (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'z') || c == '.' ||
           c == '-';
}

bool IsWrittenHostChar(char c) {
    // Printable ASCII and UTF-8 bytes, without what separates a host from the rest of a URL.
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7F && c != '/' && c != '\\' && c != '@' && c != '[' && c != ']' &&
           c != '?' && c != '#' && c != ';' && c != ',';
}

bool IsV6Char(char c) {
    return (c >= '0' && c <= '9') || (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f') || c == ':' ||
           c == '.';
}

// The port of `digits` (at least one): 1..65535 in at most 5 digits, or nothing.
std::optional<std::uint16_t> ReadPort(std::string_view digits) {
    if (digits.size() > 5) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

bool IsSendable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f;
    });
}

bool ReadAuthority(std::string_view authority, UrlReading reading, Target& target) {
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        authority.remove_prefix(at + 1);  // never sent, never shown
    }
    std::string_view host;
    std::string_view rest;  // ":PORT" or nothing
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
        if (host.find(':') == std::string_view::npos ||
            !std::all_of(host.begin(), host.end(), IsV6Char)) {
            return false;
        }
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
        const auto hostChar =
            reading == UrlReading::kRequest ? IsRequestHostChar : IsWrittenHostChar;
        if (!std::all_of(host.begin(), host.end(), hostChar)) {
            return false;
        }
    }
    if (host.empty() || (!rest.empty() && rest.front() != ':')) {
        return false;
    }
    std::uint16_t port = 0;  // "host:" has none (RFC 3986 3.2.3)
    if (rest.size() > 1) {
        const std::optional<std::uint16_t> written = ReadPort(rest.substr(1));
        if (!written) {
            return false;
        }
        port = *written;
    }
    if (reading == UrlReading::kAsWritten) {
        target.host.assign(host);
        target.port = port;
        return true;
    }
    target.host.clear();
    for (const char c : host) {
        target.host += LowerAscii(c);  // RFC 3986 3.2.2: a host is case-insensitive
    }
    target.port = port == (target.secure ? 443 : 80) ? 0 : port;
    return true;
}

std::optional<Target> ParseTarget(std::string_view url, UrlReading reading) {
    Target target;
    if (StartsIgnoreCase(url, kHttpsScheme)) {
        target.secure = true;
        url.remove_prefix(kHttpsScheme.size());
    } else if (StartsIgnoreCase(url, kHttpScheme)) {
        url.remove_prefix(kHttpScheme.size());
    } else {
        return std::nullopt;
    }
    const std::size_t end = url.find_first_of("/?#");
    const std::string_view authority = url.substr(0, end);
    std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
    if (reading == UrlReading::kAsWritten) {
        if (!ReadAuthority(authority, reading, target)) {
            return std::nullopt;
        }
        target.path.assign(rest);
        return target;
    }
    rest = rest.substr(0, rest.find('#'));
    if (!IsSendable(authority) || !IsSendable(rest) || !ReadAuthority(authority, reading, target)) {
        return std::nullopt;
    }
    if (rest.empty() || rest.front() == '?') {
        target.path.assign(1, '/');
        target.path.append(rest);
    } else {
        target.path = RemoveDotSegments(rest);
    }
    return target;
}

std::string DescribeTarget(const Target& target) {
    std::string url(target.secure ? kHttpsScheme : kHttpScheme);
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

}  // namespace http
