// The DLL search as the installer narrows it, seen from a helper process per case (the search
// is process-wide and cannot be widened again): a library lying in the program's folder or in
// the current folder, under a name that is not in System32.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_process.h"
#include "framework/dll_search.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kLibrary[] = L"tovek_search_lib.dll";

class DllSearch : public ::testing::Test {
  protected:
    // Runs the probe from `app` with `cwd` as its current folder; what it printed.
    std::string Run(const wchar_t* mode, bool inAppFolder, bool inCurrentFolder) {
        const fs::path base = dir_.path() / std::to_wstring(runs_++);
        const fs::path app = base / L"app";
        const fs::path cwd = base / L"cwd";
        fs::create_directories(app);
        fs::create_directories(cwd);
        fs::copy_file(hardening::BinDir() / L"dll_search_probe.exe", app / L"probe.exe");
        if (inAppFolder) {
            fs::copy_file(hardening::BinDir() / kLibrary, app / kLibrary);
        }
        if (inCurrentFolder) {
            fs::copy_file(hardening::BinDir() / kLibrary, cwd / kLibrary);
        }
        const hardening::ChildResult r =
            hardening::RunChild(app / L"probe.exe", std::wstring(mode) + L" " + kLibrary, cwd);
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.exitCode, 0u);
        return r.output;
    }
    static bool LoadedFrom(const std::string& output, const char* folder) {
        return output.find("loaded ") != std::string::npos &&
               output.find(std::string("\\") + folder + "\\tovek_search_lib.dll") !=
                   std::string::npos;
    }

    testing_support::TempDir dir_;
    int runs_ = 0;
};

// Without the call a planted copy is found: the premise of every case below.
TEST_F(DllSearch, UnrestrictedFindsTheProgramFolderAndTheCurrentFolder) {
    EXPECT_TRUE(LoadedFrom(Run(L"none", true, false), "app"));
    EXPECT_TRUE(LoadedFrom(Run(L"none", false, true), "cwd"));
}

TEST_F(DllSearch, RestrictedLoadsFromSystem32Only) {
    const std::string out = Run(L"restrict", true, true);
    EXPECT_NE(out.find("search: " +
                       std::to_string(static_cast<int>(framework::DllSearch::kSystem32Only))),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("not loaded"), std::string::npos) << out;
}

// Windows 7 without SetDefaultDllDirectories: SetDllDirectoryW(L"") takes the current folder out
// of the search there (Wine 8 treats the empty folder as none, so that part cannot be shown
// here); the program's own folder cannot be taken out this way, which is why the installer needs
// the full narrowing and loads bcrypt by its System32 path on such a system.
TEST_F(DllSearch, FallbackWhereSetDefaultDllDirectoriesIsMissing) {
    const std::string out = Run(L"fallback", true, false);
    EXPECT_NE(out.find("search: " +
                       std::to_string(static_cast<int>(framework::DllSearch::kNoCurrentDir))),
              std::string::npos)
        << out;
    EXPECT_TRUE(LoadedFrom(out, "app")) << out;
}

}  // namespace
