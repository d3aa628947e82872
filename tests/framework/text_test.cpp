#include "framework/text.h"

#include <gtest/gtest.h>

#include "cstring_print.h"

#include <cwchar>

#include "probe_ids.h"

namespace {

TEST(CString, NullAndLengthConstructors) {
    EXPECT_TRUE(CString(nullptr).IsEmpty());
    EXPECT_EQ(CString(L"abc", 2), L"ab");
    EXPECT_TRUE(CString(L"abc", -1).IsEmpty());
    EXPECT_TRUE(CString(nullptr, 3).IsEmpty());
    // Converts to a terminated wide string for Win32.
    const CString s(L"安装");
    EXPECT_EQ(std::wcslen(static_cast<const wchar_t*>(s)), 2u);
}

TEST(CString, PiecesAreClampedToTheText) {
    const CString s(L"C:\\dir\\a.b.exe");
    EXPECT_EQ(s.Left(6), L"C:\\dir");
    EXPECT_EQ(s.Left(99), s);
    EXPECT_EQ(s.Left(-1), L"");
    EXPECT_EQ(s.Mid(7), L"a.b.exe");
    EXPECT_EQ(s.Mid(7, 3), L"a.b");
    EXPECT_EQ(s.Mid(99), L"");
    EXPECT_EQ(s.Mid(-5, 2), L"C:");
    EXPECT_EQ(s.ReverseFind(L'.'), 10);
    EXPECT_EQ(s.ReverseFind(L'/'), -1);
    EXPECT_EQ(s.GetString()[0], L'C');
    EXPECT_EQ(s.GetString()[s.GetLength()], L'\0');
}

TEST(CString, ComparesWholeStrings) {
    const CString base(L"正在下载中,请等待完成");
    EXPECT_TRUE(base == L"正在下载中,请等待完成");
    EXPECT_FALSE(base == L"正在下载中，请等待完成");  // full-width comma
    EXPECT_FALSE(base == L"正在下载中,请等待完成.");
    EXPECT_FALSE(base == CString(L"正在下载中,请等待"));
    EXPECT_TRUE(CString() == L"");
    EXPECT_TRUE(CString() == nullptr);
}

TEST(CString, Appends) {
    CString s(L"D:");
    s += L"\\tovek";
    EXPECT_EQ(s, L"D:\\tovek");
    s += L'.';
    EXPECT_EQ(CString(L"a") + L"b", L"ab");
    EXPECT_EQ(L"a" + CString(L"b"), L"ab");
    EXPECT_EQ(CString(L"a") + CString(L"b") + L".", L"ab.");
    EXPECT_EQ(s, L"D:\\tovek.");
}

TEST(CString, LoadsStringResources) {
    CString s(L"old");
    EXPECT_TRUE(s.LoadString(IDS_PROBE_TEXT));
    EXPECT_EQ(s, L"文字 text");
    EXPECT_FALSE(s.LoadString(IDS_PROBE_MISSING));
    EXPECT_TRUE(s.IsEmpty());
}

}  // namespace
