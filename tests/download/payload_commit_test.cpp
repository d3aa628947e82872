#include "download/payload_commit.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "download/unique_handle.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using download::UniqueHandle;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::vector<std::wstring> kNames = {L"tovek.exe", L"vcruntime140.dll", L"VMProtectSDK64.dll"};

// Short waits: the retry count is what matters here, not the seconds of the real setting.
constexpr RetryPolicy kQuick{3, 10};

// Opens a file the way a scanner that shares no deletion would, blocking renames of it.
UniqueHandle Hold(const fs::path& p) {
    return UniqueHandle(CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

class PayloadCommit : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(folder_); }

    void Put(const std::wstring& name, const std::string& bytes) {
        WriteFile(folder_ / name, bytes);
    }
    void Stage(const std::wstring& name, const std::string& bytes) {
        WriteFile(StagingPath(folder_.wstring(), name), bytes);
    }
    void StageAll() {
        for (const std::wstring& name : kNames) {
            Stage(name, "new " + fs::path(name).string());
        }
    }
    // Everything in the folder, sub-folders included: file contents, and "<dir>" for folders.
    std::map<std::wstring, std::string> Listing() const {
        std::map<std::wstring, std::string> entries;
        for (const auto& e : fs::recursive_directory_iterator(folder_)) {
            const std::wstring rel = fs::relative(e.path(), folder_).wstring();
            entries[rel] = e.is_directory() ? "<dir>" : ReadFile(e.path());
        }
        return entries;
    }

    TempDir dir_;
    fs::path folder_ = dir_.path() / L"安装 José";
};

TEST_F(PayloadCommit, StagingAndBackupNamesSitBesideTheFinalName) {
    EXPECT_EQ(StagingPath(L"C:\\安装", L"tovek.exe"), L"C:\\安装\\tovek.exe.part");
    EXPECT_EQ(StagingPath(L"C:\\", L"tovek.exe"), L"C:\\tovek.exe.part");
    EXPECT_EQ(BackupPath(L"C:\\安装", L"tovek.exe"), L"C:\\安装\\tovek.exe.old");
}

TEST_F(PayloadCommit, ReplacesEarlierFilesAndLeavesNoStagedOrBackupFile) {
    Put(L"tovek.exe", "old exe");
    Put(L"notes.txt", "the user's");
    StageAll();
    ASSERT_TRUE(CommitPayloads(folder_.wstring(), kNames, kQuick));
    const std::map<std::wstring, std::string> expected = {
        {L"tovek.exe", "new tovek.exe"},
        {L"vcruntime140.dll", "new vcruntime140.dll"},
        {L"VMProtectSDK64.dll", "new VMProtectSDK64.dll"},
        {L"notes.txt", "the user's"},
    };
    EXPECT_EQ(Listing(), expected);
}

TEST_F(PayloadCommit, FailureInTheMiddleRestoresTheFolderExactly) {
    struct Case {
        const char* label;
        // Sets up the obstacle; returns a handle to keep open during the commit, if any.
        UniqueHandle (*block)(const fs::path& folder);
        // A staged file that cannot be removed while it is held; it must go once released.
        const wchar_t* heldStaged = nullptr;
    };
    const Case cases[] = {
        {"a folder holds the last name",
         [](const fs::path& folder) {
             fs::create_directories(folder / L"VMProtectSDK64.dll" / L"inner");
             WriteFile(folder / L"VMProtectSDK64.dll" / L"inner" / L"keep.txt", "keep");
             return UniqueHandle();
         }},
        {"the earlier middle file is held without delete sharing",
         [](const fs::path& folder) { return Hold(folder / L"vcruntime140.dll"); }},
        {"the staged middle file is held without delete sharing",
         [](const fs::path& folder) { return Hold(folder / L"vcruntime140.dll.part"); },
         L"vcruntime140.dll.part"},
        {"a staged file is missing",
         [](const fs::path& folder) {
             fs::remove(folder / L"VMProtectSDK64.dll.part");
             return UniqueHandle();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        Put(L"tovek.exe", "old exe");
        Put(L"vcruntime140.dll", "old dll");
        Put(L"notes.txt", "the user's");
        StageAll();
        UniqueHandle held = c.block(folder_);
        std::map<std::wstring, std::string> before = Listing();
        std::map<std::wstring, std::string> afterCommit;
        for (const std::wstring& name : kNames) {
            const std::wstring staged = name + kStagingSuffix;
            if (c.heldStaged != nullptr && staged == c.heldStaged) {
                afterCommit[staged] = before[staged];
            }
            before.erase(staged);
        }
        afterCommit.insert(before.begin(), before.end());
        EXPECT_FALSE(CommitPayloads(folder_.wstring(), kNames, kQuick));
        EXPECT_EQ(Listing(), afterCommit);
        // The worker discards after a failed install; by then a brief holder has let go.
        held.reset();
        EXPECT_TRUE(DiscardPayloads(folder_.wstring(), kNames, kQuick));
        EXPECT_EQ(Listing(), before);
    }
}

TEST_F(PayloadCommit, RetriesOutlastABriefLock) {
    Put(L"vcruntime140.dll", "old dll");
    StageAll();
    UniqueHandle held = Hold(folder_ / L"vcruntime140.dll.part");
    ASSERT_TRUE(held.valid());
    std::thread release([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        held.reset();
    });
    // Up to 2 s of retries against a lock of 0.15 s.
    const bool committed = CommitPayloads(folder_.wstring(), kNames, RetryPolicy{80, 25});
    release.join();
    EXPECT_TRUE(committed);
    EXPECT_EQ(ReadFile(folder_ / L"vcruntime140.dll"), "new vcruntime140.dll");
    EXPECT_FALSE(fs::exists(folder_ / L"vcruntime140.dll.old"));
}

TEST_F(PayloadCommit, DiscardRemovesOnlyStagedFiles) {
    Put(L"tovek.exe", "old exe");
    Stage(L"tovek.exe", "partial");
    Stage(L"vcruntime140.dll", "bad digest");
    EXPECT_TRUE(DiscardPayloads(folder_.wstring(), kNames, kQuick));
    const std::map<std::wstring, std::string> expected = {{L"tovek.exe", "old exe"}};
    EXPECT_EQ(Listing(), expected);
}

TEST_F(PayloadCommit, DiscardReportsAStagedFileItCannotRemove) {
    Stage(L"tovek.exe", "partial");
    const UniqueHandle held = Hold(folder_ / L"tovek.exe.part");
    ASSERT_TRUE(held.valid());
    EXPECT_FALSE(DiscardPayloads(folder_.wstring(), kNames, kQuick));
}

}  // namespace
