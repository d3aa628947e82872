#include "cache/cache_name.h"

namespace cache {

namespace {

constexpr std::wstring_view kSuffix = L".blocks";
constexpr std::size_t kHexDigits = 64;

}  // namespace

std::wstring CacheFileName(const std::array<std::uint8_t, 32>& digest) {
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    std::wstring name;
    for (const std::uint8_t byte : digest) {
        name += kHex[byte >> 4];
        name += kHex[byte & 0x0F];
    }
    return name + std::wstring(kSuffix);
}

bool IsCacheFileName(std::wstring_view name) {
    if (name.size() != kHexDigits + kSuffix.size() || !name.ends_with(kSuffix)) {
        return false;
    }
    for (std::size_t i = 0; i < kHexDigits; ++i) {
        const wchar_t c = name[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace cache
