#include "win32/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Show(std::wstring_view text) {
    return testing::PrintToString(std::wstring(text));
}

TEST(PathText, JoinOnlyABackslashSeparates) {
    const struct {
        const wchar_t* folder;
        const wchar_t* name;
        const wchar_t* joined;
    } cases[] = {
        {L"C:\\tovek", L"tovek.exe", L"C:\\tovek\\tovek.exe"},
        {L"C:\\tovek\\", L"tovek.exe", L"C:\\tovek\\tovek.exe"},
        {L"C:\\", L"tovek.exe", L"C:\\tovek.exe"},
        {L"", L"tovek.exe", L"tovek.exe"},
        {L"C:/tovek/", L"tovek.exe", L"C:/tovek/\\tovek.exe"},
        {L"D:\\安装", L"tovek.exe", L"D:\\安装\\tovek.exe"},
        {L"\\\\server\\share", L"tovek", L"\\\\server\\share\\tovek"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.folder));
        EXPECT_EQ(JoinPath(c.folder, c.name), c.joined);
    }
}

TEST(PathText, SplitAndTitle) {
    const struct {
        const wchar_t* path;
        const wchar_t* folder;
        const wchar_t* name;
        const wchar_t* title;
    } cases[] = {
        {L"C:\\Users\\li\\Downloads\\setup.exe", L"C:\\Users\\li\\Downloads", L"setup.exe",
         L"setup"},
        {L"D:\\setup.x64.exe", L"D:", L"setup.x64.exe", L"setup.x64"},
        {L"C:\\dir\\.setup", L"C:\\dir", L".setup", L".setup"},
        {L"C:\\dir\\setup.", L"C:\\dir", L"setup.", L"setup"},
        {L"C:\\a.b\\setup", L"C:\\a.b", L"setup", L"setup"},
        {L"C:\\dir\\", L"C:\\dir", L"", L""},
        {L"C:\\tools/x64\\setup.exe", L"C:\\tools/x64", L"setup.exe", L"setup"},
        {L"\\\\server\\share\\setup.exe", L"\\\\server\\share", L"setup.exe", L"setup"},
        // No backslash past the first character: nothing to split.
        {L"C:/tools/setup.exe", L"", L"", L""},
        {L"\\setup.exe", L"", L"", L""},
        {L"setup.exe", L"", L"", L""},
        {L"", L"", L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.path));
        const PathParts parts = SplitPath(c.path);
        EXPECT_EQ(parts.folder, c.folder);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(TitleOf(parts.name), c.title);
    }
}

TEST(PathText, TrailingSeparatorGoesUnlessItMakesTheRoot) {
    const struct {
        const wchar_t* folder;
        const wchar_t* kept;
    } cases[] = {
        {L"C:\\dir\\", L"C:\\dir"},
        {L"C:\\dir", L"C:\\dir"},
        {L"C:\\", L"C:\\"},  // "C:" would be the drive's current folder
        {L"\\", L"\\"},
        {L"\\\\", L"\\\\"},
        {L"C:\\dir\\\\", L"C:\\dir\\\\"},  // left for the system to read as it does
        {L"\\\\server\\share\\", L"\\\\server\\share"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.folder));
        EXPECT_EQ(WithoutTrailingSeparator(c.folder), c.kept);
    }
}

}  // namespace
