#include "download/fetch.h"

#include <windows.h>

#include <string_view>

#include "download/path_text.h"
#include "http/http_client.h"

namespace {

constexpr std::wstring_view kScheme = L"http://";

// Both conversions ask for the size first, convert into a zero-filled buffer of exactly that
// size, and accept only a full conversion.
std::string Narrow(const std::wstring& text, UINT codePage) {
    const int n = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n == 0) {
        return {};
    }
    std::string buffer(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(codePage, 0, text.c_str(), -1, buffer.data(), n, nullptr, nullptr) !=
        n) {
        return {};
    }
    return std::string(buffer.c_str());
}

// Host and path of an "http://host/path" URL, in the OEM code page; false (no request to make)
// for a URL of another form.
bool SplitUrl(const std::wstring& url, std::string& host, std::string& path) {
    const std::size_t scheme = url.find(kScheme);
    if (scheme == std::wstring::npos) {
        return false;
    }
    // As built from the download location, the URL starts with the scheme; the rest after
    // the first seven characters begins with the host.
    const std::wstring rest = url.substr(kScheme.size());
    const std::size_t slash = rest.find(L'/');
    if (slash == std::wstring::npos) {
        return false;
    }
    host = WideToNarrow(rest.substr(0, slash));
    path = WideToNarrow(rest.substr(slash));
    return true;
}

}  // namespace

std::string WideToNarrow(const std::wstring& text) {
    return Narrow(text, CP_OEMCP);
}

std::string WideToUtf8(const std::wstring& text) {
    return Narrow(text, CP_UTF8);
}

std::int32_t FetchFile(std::wstring fileName, std::wstring url, std::wstring folder,
                       std::wstring& localPath) {
    localPath = JoinPath(std::move(folder), fileName);
    // The OEM code page cannot hold every folder name (安装 under code page 437), and the
    // client opens its file through the UTF-16 form of UTF-8 text, so UTF-8 loses nothing.
    const std::string narrowLocal = WideToUtf8(localPath);

    std::string host;
    std::string path;
    if (!SplitUrl(url, host, path)) {
        return 0;
    }
    return HttpGetToFile(host.c_str(), path.c_str(), narrowLocal.c_str());
}

bool SplitDownloadUrl(const std::wstring& url, std::string& host, std::string& path) {
    return SplitUrl(url, host, path);
}
