#include "http/url.h"

#include "http/ascii.h"

namespace http {

namespace {

std::optional<UrlParts> Split(std::string_view url, std::string_view scheme) {
    if (url.size() < scheme.size() || !EqualsIgnoreCase(url.substr(0, scheme.size()), scheme)) {
        return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = url.substr(0, scheme.size());
    parts.secure = scheme == kHttpsScheme;
    url.remove_prefix(scheme.size());
    const std::size_t end = url.find_first_of("/?#");
    parts.authority = url.substr(0, end);
    parts.rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
    return parts;
}

}  // namespace

std::optional<UrlParts> SplitHttpUrl(std::string_view url) {
    return Split(url, kHttpScheme);
}

std::optional<UrlParts> SplitWebUrl(std::string_view url) {
    std::optional<UrlParts> parts = Split(url, kHttpScheme);
    return parts ? parts : Split(url, kHttpsScheme);
}

}  // namespace http
