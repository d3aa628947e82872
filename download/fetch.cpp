#include "download/fetch.h"

#include <windows.h>

#include <optional>
#include <string_view>
#include <utility>

#include "http/http_client.h"
#include "http/url.h"
#include "win32/path_text.h"
#include "win32/utf8.h"

namespace {

// The request's host and target of an "http://host/path" or "https://host/path" URL, in the
// OEM code page, as written; false (no request to make) for a URL of another form. The scheme is
// taken as the download location writes it, in lower case; the client reaches the scheme's own
// port only, so a URL that names a port makes no request.
bool SplitUrl(const std::wstring& url, std::string& host, std::string& path, bool& secure) {
    const std::string narrow = WideToNarrow(url);
    std::optional<http::Target> target = http::ParseTarget(narrow, http::UrlReading::kAsWritten);
    if (!target || !narrow.starts_with(target->secure ? "https://" : "http://") ||
        target->port != 0) {
        return false;
    }
    if (target->path.empty() || target->path.front() != '/') {
        return false;  // no path after the host
    }
    secure = target->secure;
    host = std::move(target->host);
    path = std::move(target->path);
    return true;
}

}  // namespace

std::string WideToNarrow(const std::wstring& text) {
    // The size first, then a conversion into a zero-filled buffer of exactly that size; only a
    // full conversion counts.
    const int n = WideCharToMultiByte(CP_OEMCP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n == 0) {
        return {};
    }
    std::string buffer(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(CP_OEMCP, 0, text.c_str(), -1, buffer.data(), n, nullptr, nullptr) !=
        n) {
        return {};
    }
    return std::string(buffer.c_str());
}

std::int32_t FetchFile(std::wstring fileName, std::wstring url, std::wstring folder,
                       std::wstring& localPath) {
    localPath = JoinPath(std::move(folder), fileName);
    // The OEM code page cannot hold every folder name (安装 under code page 437), and the
    // client opens its file through the UTF-16 form of UTF-8 text, so UTF-8 loses nothing.
    const std::string narrowLocal = win::Utf8(localPath);

    std::string host;
    std::string path;
    bool secure = false;
    if (!SplitUrl(url, host, path, secure)) {
        return 0;
    }
    return http::GetToFile(host.c_str(), path.c_str(), narrowLocal.c_str(), http::kIoTimeoutMs,
                           secure);
}

bool SplitDownloadUrl(const std::wstring& url, std::string& host, std::string& path, bool& secure) {
    return SplitUrl(url, host, path, secure);
}
