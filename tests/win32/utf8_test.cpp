#include "win32/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, TakesEveryCharacterAndReplacesLoneSurrogates) {
    struct Row {
        const char* name;
        std::wstring text;
        std::string utf8;
    };
    const Row rows[] = {
        {"empty", L"", ""},
        {"ascii", L"tovek.exe", "tovek.exe"},
        {"outside any code page", L"C:\\安装\\José", "C:\\\xE5\xAE\x89\xE8\xA3\x85\\Jos\xC3\xA9"},
        {"a pair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"a lone high surrogate", L"a\xD800z", "a\xEF\xBF\xBDz"},
        {"a lone low surrogate at the end", L"a\xDC00", "a\xEF\xBF\xBD"},
        {"a NUL inside", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(win::Utf8(row.text), row.utf8);
    }
}

}  // namespace
