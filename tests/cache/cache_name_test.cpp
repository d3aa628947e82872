#include "cache/cache_name.h"

#include <gtest/gtest.h>

namespace {

TEST(CacheName, NamedByTheWholeDigestAndKnownByThatForm) {
    std::array<std::uint8_t, 32> digest{};
    digest[0] = 0xAB;
    digest[31] = 0x09;
    const std::wstring name = cache::CacheFileName(digest);
    EXPECT_EQ(name, L"ab" + std::wstring(60, L'0') + L"09.blocks");
    EXPECT_TRUE(cache::IsCacheFileName(name));
    const struct {
        std::wstring name;
        bool ours;
    } cases[] = {
        {std::wstring(64, L'f') + L".blocks", true},
        {std::wstring(64, L'F') + L".blocks", false},  // we write lower case only
        {std::wstring(63, L'f') + L".blocks", false},
        {std::wstring(65, L'f') + L".blocks", false},
        {std::wstring(64, L'f') + L".block", false},
        {std::wstring(63, L'f') + L"g.blocks", false},
        {L"notes.txt", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cache::IsCacheFileName(c.name), c.ours) << c.name.size();
    }
}

}  // namespace
