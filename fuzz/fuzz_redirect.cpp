// Fuzzes what a redirect's Location (text from the network) can make of a request: a target
// found is one a request can carry, reads back as itself, and never leaves https for http
// unnoticed; and the one URL reader's two readings: a URL a request can carry reads as written
// too, as the same scheme, host (in its own case) and port.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/ascii.h"
#include "http/url.h"
#include "transfer/download_location.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool Sendable(const std::string& text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) {
            return false;
        }
    }
    return true;
}

void CheckTarget(const transfer::Target& t) {
    Check(!t.host.empty() && Sendable(t.host) && t.host.find_first_of("/@") == std::string::npos);
    Check(!t.path.empty() && t.path.front() == '/' && Sendable(t.path));
    Check(t.path.find('#') == std::string::npos);
    const std::string url = transfer::DescribeTarget(t);
    const std::optional<transfer::Target> again = transfer::ParseTarget(url);
    Check(again.has_value() && *again == t);
}

void CheckAsWritten(std::string_view text, const transfer::Target& t) {
    const std::optional<http::Target> written =
        http::ParseTarget(text, http::UrlReading::kAsWritten);
    Check(written.has_value() && written->secure == t.secure);
    std::string host;
    for (const char c : written->host) {
        host += http::LowerAscii(c);
    }
    Check(host == t.host);
    Check((written->port == (t.secure ? 443 : 80) ? 0 : written->port) == t.port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    if (const std::optional<transfer::Target> t = transfer::ParseTarget(text)) {
        CheckTarget(*t);
        CheckAsWritten(text, *t);
    }
    for (const char* base : {"https://dl.example/zh/tovek/a/tovek.exe?v=1", "http://[::1]:81/x"}) {
        const transfer::Target from = *transfer::ParseTarget(base);
        if (const std::optional<transfer::Target> to = transfer::ResolveRedirect(from, text)) {
            CheckTarget(*to);
            Check(transfer::RedirectAllowed(from, *to) == http::Cause::kOk ||
                  (from.secure && !to->secure));
        }
    }
    return 0;
}
