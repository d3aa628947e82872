#include "transfer/download_location.h"

#include <string>

namespace transfer {

namespace {

using http::RemoveDotSegments;

std::string_view WithoutFragment(std::string_view text) {
    return text.substr(0, text.find('#'));
}

}  // namespace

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
    if (location.empty() || !http::IsSendable(location)) {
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
