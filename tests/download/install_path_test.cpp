#include "download/install_path.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;

TEST(InstallPath, ResolvesTheFolderOnceAsEveryFileCallWould) {
    const struct {
        const char* label;
        std::wstring typed;
        std::wstring folder;
        std::wstring program;
    } cases[] = {
        {"an ordinary folder", L"C:\\Users\\li\\tovek", L"C:\\Users\\li\\tovek",
         L"C:\\Users\\li\\tovek\\tovek.exe"},
        {"a variable is a folder's name, never expanded", L"C:\\a\\%WINDIR%", L"C:\\a\\%WINDIR%",
         L"C:\\a\\%WINDIR%\\tovek.exe"},
        {"a trailing space goes, as every file call drops it", L"C:\\a\\tovek ", L"C:\\a\\tovek",
         L"C:\\a\\tovek\\tovek.exe"},
        {"a trailing full stop goes", L"C:\\a\\tovek.", L"C:\\a\\tovek",
         L"C:\\a\\tovek\\tovek.exe"},
        {"a trailing backslash goes", L"C:\\a\\tovek\\", L"C:\\a\\tovek",
         L"C:\\a\\tovek\\tovek.exe"},
        {"a drive's root keeps its backslash", L"D:\\", L"D:\\", L"D:\\tovek.exe"},
        {"up to the root", L"D:\\a\\..", L"D:\\", L"D:\\tovek.exe"},
        {"forward slashes become backslashes", L"C:/a/tovek", L"C:\\a\\tovek",
         L"C:\\a\\tovek\\tovek.exe"},
        {"a share", L"\\\\server\\share\\tovek", L"\\\\server\\share\\tovek",
         L"\\\\server\\share\\tovek\\tovek.exe"},
        {"nothing typed", L"", L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const InstallPath path = ResolveInstallPath(c.typed);
        EXPECT_EQ(path.folder, c.folder);
        EXPECT_EQ(path.program, c.program);
    }
}

// Installs start_probe.exe (beside this test) as the program of `folder`.
void PutProgram(const fs::path& folder) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    fs::create_directories(folder);
    fs::copy_file(fs::path(self).parent_path() / L"start_probe.exe", folder / L"tovek.exe",
                  fs::copy_options::overwrite_existing);
}

// The folder the program in `folder` was started in, once it has said so (at most 10 s);
// nothing when it never did. The probe renames its marker into place only once it is complete.
std::optional<std::wstring> StartedIn(const fs::path& folder) {
    const fs::path marker = folder / L"started.txt";
    for (int i = 0; i < 200 && !fs::exists(marker); ++i) {
        Sleep(50);
    }
    if (!fs::exists(marker)) {
        return std::nullopt;
    }
    const std::string bytes = ReadFile(marker);
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()),
                        bytes.size() / sizeof(wchar_t));
}

TEST(InstallPath, TheProgramStartedIsTheOneInstalled) {
    TempDir dir;
    const fs::path base = dir.path() / L"安装";
    fs::create_directories(base);
    // A copy of the program elsewhere, where the typed text would lead if it were read as more
    // than a folder's name.
    SetEnvironmentVariableW(L"TOVEK_TEST_ELSEWHERE", (base / L"elsewhere").c_str());
    PutProgram(base / L"elsewhere");
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    SetCurrentDirectoryW(base.c_str());
    const struct {
        const char* label;
        std::wstring typed;
        fs::path installed;
    } cases[] = {
        {"a variable in the folder's name", (base / L"%TOVEK_TEST_ELSEWHERE%").wstring(),
         base / L"%TOVEK_TEST_ELSEWHERE%"},
        {"a trailing space", (base / L"tovek ").wstring(), base / L"tovek"},
        {"a trailing full stop", (base / L"dotted.").wstring(), base / L"dotted"},
        {"a relative folder", L"relative", base / L"relative"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PutProgram(c.installed);
        const InstallPath path = ResolveInstallPath(c.typed);
        EXPECT_EQ(path.folder, c.installed.wstring());
        ASSERT_TRUE(StartProgram(path));
        EXPECT_EQ(StartedIn(c.installed), std::optional(c.installed.wstring()));
        EXPECT_FALSE(fs::exists(base / L"elsewhere" / L"started.txt"));
    }
    SetCurrentDirectoryW(previous);
    SetEnvironmentVariableW(L"TOVEK_TEST_ELSEWHERE", nullptr);
}

TEST(InstallPath, NothingStartsWithoutAProgram) {
    TempDir dir;
    EXPECT_FALSE(StartProgram(ResolveInstallPath((dir.path() / L"empty").wstring())));
    EXPECT_FALSE(StartProgram(InstallPath{}));
}

}  // namespace
