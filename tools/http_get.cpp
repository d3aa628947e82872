// http_get HOST PATH LOCALFILE: one HttpGetToFile; prints its result as the last line.
#include <cstdio>
#include <string>

#include "http/http_client.h"
#include "net/socket.h"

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

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: http_get HOST PATH LOCALFILE\n");
        return 2;
    }
#ifdef _WIN32
    (void)argv;
    // The 8-bit argv loses characters outside the ANSI code page; take the UTF-16 line.
    int wargc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    if (wargv == nullptr || wargc != 4) {
        std::fprintf(stderr, "usage: http_get HOST PATH LOCALFILE\n");
        return 2;
    }
    const std::string host = Narrow(wargv[1], CP_OEMCP);
    const std::string path = Narrow(wargv[2], CP_OEMCP);
    const std::string local = Narrow(wargv[3], CP_UTF8);
    LocalFree(wargv);
#else
    const std::string host = argv[1];
    const std::string path = argv[2];
    const std::string local = argv[3];
#endif
    net::WinsockSession winsock;
    const std::int32_t result = HttpGetToFile(host.c_str(), path.c_str(), local.c_str());
    std::printf("%ld\n", static_cast<long>(result));
    return 0;
}
