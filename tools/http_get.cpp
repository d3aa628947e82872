// http_get HOST PATH LOCALFILE: one HttpGetToFile; http_get URL LOCALFILE: the same for an
// http:// or https:// URL (https in the Windows build only). Prints the result as the last line.
// HTTP_GET_TIMEOUT_MS in the environment bounds each wait instead of the build's bound.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "http/http_client.h"
#include "http/url.h"
#include "net/socket.h"
#include "tls/tls_stream.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

namespace {
std::string Narrow(const wchar_t* text, UINT codePage) {
    const int n = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}
}  // namespace
#endif

namespace {

constexpr char kUsage[] = "usage: http_get HOST PATH LOCALFILE | http_get URL LOCALFILE\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
#ifdef _WIN32
    (void)argv;
    // The 8-bit argv loses characters outside the ANSI code page; take the UTF-16 line.
    int wargc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    if (wargv == nullptr || wargc != argc) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    std::string host = Narrow(wargv[1], CP_OEMCP);
    std::string path = argc == 4 ? Narrow(wargv[2], CP_OEMCP) : std::string();
    const std::string local = Narrow(wargv[argc - 1], CP_UTF8);
    LocalFree(wargv);
#else
    std::string host = argv[1];
    std::string path = argc == 4 ? argv[2] : "";
    const std::string local = argv[argc - 1];
#endif
    bool secure = false;
    if (argc == 3) {
        const std::string url = host;
        std::optional<http::Target> target = http::ParseTarget(url, http::UrlReading::kAsWritten);
        if (!target || target->path.empty() || target->path.front() != '/') {
            std::fprintf(stderr, "http_get: not an http:// or https:// URL with a path\n");
            return 2;
        }
        if (target->port != 0) {
            std::fprintf(stderr, "http_get: only the scheme's own port is reached\n");
            return 2;
        }
        secure = target->secure;
        if (secure && !tls::Available()) {
            std::fprintf(stderr, "http_get: TLS is the Windows build's only\n");
        }
        host = std::move(target->host);
        path = std::move(target->path);
    }
    // The bound on each wait: the build's, or HTTP_GET_TIMEOUT_MS for a test that needs a
    // shorter one.
    int timeoutMs = http::kIoTimeoutMs;
    if (const char* given = std::getenv("HTTP_GET_TIMEOUT_MS")) {
        timeoutMs = std::max(1, std::atoi(given));
    }
    net::WinsockSession winsock;
    http::Result ended;
    const std::int32_t result =
        http::GetToFile(host.c_str(), path.c_str(), local.c_str(), timeoutMs, secure, &ended);
    // How it went, for whoever reads the errors; the result stays the last line of the output.
    std::fprintf(stderr, "cause=%s status=%d address=%s%s%s\n", http::CauseName(ended.cause),
                 ended.status, ended.address.empty() ? "-" : ended.address.c_str(),
                 ended.tls.empty() ? "" : " ", ended.tls.c_str());
    std::printf("%ld\n", static_cast<long>(result));
    return 0;
}
