#include "app/module_path.h"

#include <gtest/gtest.h>

#include "cstring_print.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Split {
    const char* name;
    std::wstring path;
    const wchar_t* dir;
    const wchar_t* fileName;
    const wchar_t* title;
};

// Fills a zeroed buffer as GetModuleFileNameW would and splits it.
app::ModulePathParts SplitAsRead(const std::wstring& path) {
    std::vector<wchar_t> buffer(MAX_PATH, L'\0');
    std::copy(path.begin(), path.end(), buffer.begin());
    return app::SplitModulePathText(buffer.data(), buffer.size(), static_cast<DWORD>(path.size()));
}

TEST(SplitModulePath, Table) {
    const Split cases[] = {
        {"deep folder", L"C:\\Users\\li\\Downloads\\setup.exe", L"C:\\Users\\li\\Downloads",
         L"setup.exe", L"setup"},
        {"drive root", L"D:\\setup.x64.exe", L"D:", L"setup.x64.exe", L"setup.x64"},
        {"no extension", L"E:\\tools\\setup", L"E:\\tools", L"setup", L"setup"},
        {"only a leading full stop", L"C:\\dir\\.setup", L"C:\\dir", L".setup", L".setup"},
        {"trailing full stop", L"C:\\dir\\setup.", L"C:\\dir", L"setup.", L"setup"},
        {"full stops in the folder only", L"C:\\a.b\\setup", L"C:\\a.b", L"setup", L"setup"},
        {"network share", L"\\\\server\\share\\setup.exe", L"\\\\server\\share", L"setup.exe",
         L"setup"},
        {"forward slash is an ordinary character", L"C:\\tools/x64\\setup.exe", L"C:\\tools/x64",
         L"setup.exe", L"setup"},
        {"only forward slashes", L"C:/tools/setup.exe", L"", L"", L""},
        {"backslash only at position 0", L"\\setup.exe", L"", L"", L""},
        {"trailing backslash", L"C:\\dir\\", L"C:\\dir", L"", L""},
        {"empty", L"", L"", L"", L""},
    };
    for (const Split& c : cases) {
        SCOPED_TRACE(c.name);
        const app::ModulePathParts parts = SplitAsRead(c.path);
        EXPECT_EQ(parts.path, c.path.c_str());
        EXPECT_EQ(parts.dir, c.dir);
        EXPECT_EQ(parts.name, c.fileName);
        EXPECT_EQ(parts.title, c.title);
    }
}

TEST(SplitModulePath, SearchStopsAtTheReportedLength) {
    // GetModuleFileNameW failed (0): nothing is split, whatever the buffer holds.
    std::vector<wchar_t> buffer(MAX_PATH, L'\0');
    const std::wstring path = L"C:\\dir\\setup.exe";
    std::copy(path.begin(), path.end(), buffer.begin());
    const auto parts = app::SplitModulePathText(buffer.data(), buffer.size(), 0);
    EXPECT_EQ(parts.path, path.c_str());
    EXPECT_TRUE(parts.dir.IsEmpty());
    EXPECT_TRUE(parts.name.IsEmpty());
    EXPECT_TRUE(parts.title.IsEmpty());
}

TEST(SplitModulePath, TruncatedPathIsSplitAsTruncated) {
    // A path longer than the buffer arrives cut to 259 units and terminated; the result is the
    // buffer size.
    const std::wstring folder = L"C:\\" + std::wstring(240, L'd');
    const std::wstring full = folder + L"\\a-long-installer-name.exe";
    std::vector<wchar_t> buffer(MAX_PATH, L'\0');
    std::copy(full.begin(), full.begin() + (MAX_PATH - 1), buffer.begin());
    const auto parts = app::SplitModulePathText(buffer.data(), buffer.size(), MAX_PATH);
    const std::wstring kept = full.substr(folder.size() + 1, MAX_PATH - 1 - (folder.size() + 1));
    EXPECT_EQ(parts.path.GetLength(), MAX_PATH - 1);
    EXPECT_EQ(parts.dir, folder.c_str());
    EXPECT_EQ(parts.name, kept.c_str());  // the extension was cut off
    EXPECT_EQ(parts.title, kept.c_str());

    // The same without a terminator (older systems): the buffer's end bounds the text.
    std::copy(full.begin(), full.begin() + MAX_PATH, buffer.begin());
    const auto unterminated = app::SplitModulePathText(buffer.data(), buffer.size(), MAX_PATH);
    EXPECT_EQ(unterminated.path.GetLength(), MAX_PATH);
    EXPECT_EQ(unterminated.name, (kept + full[MAX_PATH - 1]).c_str());
}

// Gives `path` as GetModuleFileNameW gives a module's path: cut to the buffer, terminated, and
// the buffer's size returned when it does not fit; counts the calls.
struct FakeModulePath {
    std::wstring path;
    bool fails = false;
    int calls = 0;
    DWORD operator()(wchar_t* buffer, DWORD size) {
        ++calls;
        if (fails) {
            return 0;
        }
        const std::size_t n = std::min<std::size_t>(path.size(), size - 1);
        std::copy(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n), buffer);
        buffer[n] = L'\0';
        return n < path.size() ? size : static_cast<DWORD>(n);
    }
};

TEST(ReadWholePath, ReadsPathsLongerThanMaxPathWhole) {
    const struct {
        const char* label;
        std::size_t length;
        bool whole;  // read whole, or nothing
    } cases[] = {
        {"short", 40, true},
        {"MAX_PATH - 1, the most the first buffer holds", MAX_PATH - 1, true},
        {"MAX_PATH", MAX_PATH, true},
        {"just over", MAX_PATH + 1, true},
        {"far over", 5000, true},
        {"the longest a path can be", app::kLongestPath - 1, true},
        {"longer than any path", app::kLongestPath, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::wstring path = L"C:\\";
        while (path.size() < c.length) {
            path += std::wstring(std::min<std::size_t>(100, c.length - path.size()), L'd');
            if (path.size() < c.length) {
                path += L'\\';
            }
        }
        FakeModulePath fake{path};
        const CString read = app::ReadWholePath(std::ref(fake));
        EXPECT_EQ(read, c.whole ? path.c_str() : L"");
        EXPECT_LE(fake.calls, 8);
    }
    FakeModulePath failing{L"C:\\setup.exe", true};
    EXPECT_TRUE(app::ReadWholePath(std::ref(failing)).IsEmpty());
}

TEST(ReadWholePath, TheRealFolderOfALongPathIsSplitOff) {
    const std::wstring folder = L"C:\\" + std::wstring(120, L'a') + L"\\" +
                                std::wstring(120, L'b') + L"\\" + std::wstring(120, L'c');
    FakeModulePath fake{folder + L"\\tovek_install.exe"};
    const CString path = app::ReadWholePath(std::ref(fake));
    const auto parts = app::SplitModulePathText(path.GetString(), path.GetLength() + 1u,
                                                static_cast<DWORD>(path.GetLength()));
    EXPECT_EQ(parts.dir, folder.c_str());
    EXPECT_EQ(parts.name, L"tovek_install.exe");
}

}  // namespace
