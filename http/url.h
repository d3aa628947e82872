// An http:// URL taken apart as text, without resolving or decoding anything: what the download
// location is sent as, and what the proxy rules match it by.
#pragma once

#include <optional>
#include <string_view>

namespace http {

inline constexpr std::string_view kHttpScheme = "http://";

struct UrlParts {
    std::string_view scheme;     // "http://" as written
    std::string_view authority;  // up to the first '/', '?' or '#' after the scheme
    std::string_view rest;       // from there on: the request target; empty when nothing follows
};

// The parts of `url` when it starts with "http://" in any letter case (RFC 3986 3.1); nothing
// otherwise.
std::optional<UrlParts> SplitHttpUrl(std::string_view url);

}  // namespace http
