#include "http/url.h"

#include "http/ascii.h"

namespace http {

std::optional<UrlParts> SplitHttpUrl(std::string_view url) {
    if (url.size() < kHttpScheme.size() ||
        !EqualsIgnoreCase(url.substr(0, kHttpScheme.size()), kHttpScheme)) {
        return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = url.substr(0, kHttpScheme.size());
    url.remove_prefix(kHttpScheme.size());
    const std::size_t end = url.find_first_of("/?#");
    parts.authority = url.substr(0, end);
    parts.rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
    return parts;
}

}  // namespace http
