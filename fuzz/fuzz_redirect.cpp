// Fuzzes what a redirect's Location (text from the network) can make of a request: a target
// found is one a request can carry, reads back as itself, and never leaves https for http
// unnoticed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    if (const std::optional<transfer::Target> t = transfer::ParseTarget(text)) {
        CheckTarget(*t);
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
