#include "win32/utf8.h"

#include <windows.h>

#include <climits>

namespace win {

std::string Utf8(std::wstring_view text) {
    // WideCharToMultiByte counts in int; no text of ours comes near that.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX / 3)) {
        return {};
    }
    const int len = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text.data(), len, out.data(), n, nullptr, nullptr) != n) {
        return {};
    }
    return out;
}

}  // namespace win
