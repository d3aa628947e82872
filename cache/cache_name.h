// The names of the cache's files: one per payload, named by the payload's pinned whole-file
// digest, so that only an installer for the same release takes it up. Portable.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace cache {

// "<64 lower-case hex digits>.blocks".
std::wstring CacheFileName(const std::array<std::uint8_t, 32>& digest);
// Whether `name` has that form: a file of the cache (of any release), not something else in
// its folder.
bool IsCacheFileName(std::wstring_view name);

}  // namespace cache
