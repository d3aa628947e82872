// An http:// or https:// URL taken apart as text, without resolving or decoding anything: what the
// download location is sent as, and what the proxy rules match it by.
#pragma once

#include <optional>
#include <string_view>

namespace http {

inline constexpr std::string_view kHttpScheme = "http://";
inline constexpr std::string_view kHttpsScheme = "https://";

struct UrlParts {
    std::string_view scheme;     // "http://" or "https://" as written
    bool secure = false;         // https
    std::string_view authority;  // up to the first '/', '?' or '#' after the scheme
    std::string_view rest;       // from there on: the request target; empty when nothing follows
};

// The parts of `url` when it starts with "http://" in any letter case (RFC 3986 3.1); nothing
// otherwise.
std::optional<UrlParts> SplitHttpUrl(std::string_view url);

// The same for a URL that starts with "http://" or "https://" in any letter case.
std::optional<UrlParts> SplitWebUrl(std::string_view url);

}  // namespace http
