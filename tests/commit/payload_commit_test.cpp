#include "commit/payload_commit.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commit_testing.h"
#include "support/links.h"
#include "support/temp_dir.h"
#include "win32/scoped_win.h"

namespace {

namespace fs = std::filesystem;
using commit::CommitStep;
using commit::FailedStep;
using commit::Outcome;
using testing_support::ReadFile;
using testing_support::StepWatch;
using testing_support::TempDir;
using testing_support::UnderWine;
using testing_support::WriteFile;
using win::UniqueHandle;

const std::vector<std::wstring> kNames = {L"tovek.exe", L"vcruntime140.dll", L"VMProtectSDK64.dll"};

// Short waits: the retry count is what matters here, not the seconds of the real setting.
constexpr commit::RetryPolicy kQuick{3, 10};

// Opens a file the way a scanner that shares no deletion would, blocking renames of it.
UniqueHandle Hold(const fs::path& p) {
    return UniqueHandle(CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool IsReadOnly(const fs::path& p) {
    const DWORD attributes = GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

class PayloadCommit : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(folder_); }

    void Put(const std::wstring& name, const std::string& bytes) {
        WriteFile(folder_ / name, bytes);
    }
    std::vector<staging::StagedFile> StageAll(const std::string& prefix = "new ") {
        std::vector<staging::StagedFile> staged;
        for (const std::wstring& name : kNames) {
            staged.push_back(staging::StagedFile::Create(folder_.wstring(), name));
            const std::string bytes = prefix + fs::path(name).string();
            EXPECT_TRUE(staged.back().Write(bytes.data(), bytes.size()));
        }
        return staged;
    }
    Outcome Commit(std::vector<staging::StagedFile>& staged,
                   const commit::RetryPolicy& retry = kQuick) {
        return commit::CommitPayloads(commit::InstallFolderAt(folder_.wstring()), kNames, staged,
                                      retry);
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

TEST_F(PayloadCommit, ReplacesEarlierFilesReadOnlyOnesTooAndLeavesNothingOfOurs) {
    Put(L"tovek.exe", "old exe");
    SetFileAttributesW((folder_ / L"tovek.exe").c_str(), FILE_ATTRIBUTE_READONLY);
    Put(L"vcruntime140.dll", "old dll");
    Put(L"notes.txt", "the user's");
    // The user's files under the backup names the commit would take first.
    Put(ours::BackupName(L"tovek.exe", 0), "the user's old");
    Put(L"tovek.exe.old", "an older backup of the user's");

    std::vector<staging::StagedFile> staged = StageAll();
    ASSERT_TRUE(Commit(staged).ok());
    staged.clear();
    const std::map<std::wstring, std::string> expected = {
        {L"tovek.exe", "new tovek.exe"},
        {L"vcruntime140.dll", "new vcruntime140.dll"},
        {L"VMProtectSDK64.dll", "new VMProtectSDK64.dll"},
        {L"notes.txt", "the user's"},
        {ours::BackupName(L"tovek.exe", 0), "the user's old"},
        {L"tovek.exe.old", "an older backup of the user's"},
    };
    EXPECT_EQ(Listing(), expected);
    EXPECT_FALSE(IsReadOnly(folder_ / L"tovek.exe"));

    // And once more over what it just placed.
    staged = StageAll("newer ");
    ASSERT_TRUE(Commit(staged).ok());
    staged.clear();
    EXPECT_EQ(ReadFile(folder_ / L"VMProtectSDK64.dll"), "newer VMProtectSDK64.dll");
}

TEST_F(PayloadCommit, FailureAnywhereRestoresTheFolderExactly) {
    struct Case {
        const char* label;
        // Sets up the obstacle; returns a handle to keep open during the commit, if any.
        UniqueHandle (*block)(const fs::path& folder);
        Outcome outcome;
        int waits;  // between tries: a passing lock is tried again; anything else is final at once
    };
    const Case cases[] = {
        {"a folder holds the last name",
         [](const fs::path& folder) {
             fs::create_directories(folder / L"VMProtectSDK64.dll" / L"inner");
             WriteFile(folder / L"VMProtectSDK64.dll" / L"inner" / L"keep.txt", "keep");
             return UniqueHandle();
         },
         {FailedStep::kOpenEarlier, L"VMProtectSDK64.dll", ERROR_SUCCESS},
         0},
        {"the earlier middle file is held without delete sharing",
         [](const fs::path& folder) { return Hold(folder / L"vcruntime140.dll"); },
         {FailedStep::kOpenEarlier, L"vcruntime140.dll", ERROR_SHARING_VIOLATION},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetFileAttributesW((folder_ / L"tovek.exe").c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        Put(L"tovek.exe", "old exe");
        SetFileAttributesW((folder_ / L"tovek.exe").c_str(), FILE_ATTRIBUTE_READONLY);
        Put(L"vcruntime140.dll", "old dll");
        Put(L"notes.txt", "the user's");
        UniqueHandle held = c.block(folder_);
        const std::map<std::wstring, std::string> before = Listing();
        {
            int waits = 0;
            const StepWatch watch([&](CommitStep step, std::size_t) {
                waits += step == CommitStep::kEarlierHeld ? 1 : 0;
            });
            std::vector<staging::StagedFile> staged = StageAll();
            EXPECT_EQ(Commit(staged, commit::RetryPolicy{3, 10}), c.outcome);
            EXPECT_EQ(waits, c.waits);
        }
        held.reset();
        EXPECT_EQ(Listing(), before);
        EXPECT_TRUE(IsReadOnly(folder_ / L"tovek.exe"));
    }
}

TEST_F(PayloadCommit, AFailureAmongTheRenamesIsUndoneAndNamed) {
    Put(L"tovek.exe", "old exe");
    SetFileAttributesW((folder_ / L"tovek.exe").c_str(), FILE_ATTRIBUTE_READONLY);
    Put(L"vcruntime140.dll", "old dll");
    std::map<std::wstring, std::string> expected = Listing();
    std::vector<staging::StagedFile> staged = StageAll();
    // Once the first new file stands, a folder takes the last name, which had no earlier
    // file: the commit finds it taken only when that file's turn comes.
    std::vector<std::size_t> undone;
    const StepWatch watch([&](CommitStep step, std::size_t index) {
        if (step == CommitStep::kPublished && index == 0) {
            fs::create_directories(folder_ / L"VMProtectSDK64.dll");
        }
        if (step == CommitStep::kUndone) {
            undone.push_back(index);
        }
    });
    EXPECT_EQ(Commit(staged),
              (Outcome{FailedStep::kPublish, L"VMProtectSDK64.dll", ERROR_ALREADY_EXISTS}));
    EXPECT_EQ(undone, (std::vector<std::size_t>{1, 0}));  // last first
    staged.clear();
    expected[L"VMProtectSDK64.dll"] = "<dir>";
    EXPECT_EQ(Listing(), expected);
    EXPECT_TRUE(IsReadOnly(folder_ / L"tovek.exe"));
}

TEST_F(PayloadCommit, RetriesOutlastABriefLock) {
    Put(L"vcruntime140.dll", "old dll");
    std::vector<staging::StagedFile> staged = StageAll();
    UniqueHandle held = Hold(folder_ / L"vcruntime140.dll");
    ASSERT_TRUE(held.valid());
    // The lock lets go while the commit waits on it.
    int waits = 0;
    const StepWatch watch([&](CommitStep step, std::size_t index) {
        if (step == CommitStep::kEarlierHeld && index == 1) {
            ++waits;
            held.reset();
        }
    });
    EXPECT_TRUE(Commit(staged).ok());
    EXPECT_EQ(waits, 1);
    staged.clear();
    EXPECT_EQ(ReadFile(folder_ / L"vcruntime140.dll"), "new vcruntime140.dll");
    EXPECT_EQ(Listing().size(), 3u);
}

TEST_F(PayloadCommit, NothingIsRenamedWhileAnEarlierFileIsStillLocked) {
    Put(L"tovek.exe", "old exe");
    Put(L"vcruntime140.dll", "old dll");
    std::vector<staging::StagedFile> staged = StageAll();
    UniqueHandle held = Hold(folder_ / L"vcruntime140.dll");
    ASSERT_TRUE(held.valid());
    // The commit waits for the lock on the second file; a kill now must find the first one
    // still under its name.
    std::map<std::wstring, std::string> waiting;
    const StepWatch watch([&](CommitStep step, std::size_t index) {
        if (step == CommitStep::kEarlierHeld && index == 1 && held.valid()) {
            waiting = Listing();
            held.reset();
        }
    });
    EXPECT_TRUE(Commit(staged).ok());
    ASSERT_FALSE(waiting.empty()) << "the commit never waited on the held file";
    EXPECT_EQ(waiting.count(L"tovek.exe"), 1u);
    for (const auto& [name, bytes] : waiting) {
        EXPECT_FALSE(name.ends_with(L".old")) << fs::path(name).string();
    }
    staged.clear();
    EXPECT_EQ(ReadFile(folder_ / L"tovek.exe"), "new tovek.exe");
}

TEST_F(PayloadCommit, AnEarlierFileThatIsALinkMovesAsTheLinkOrNotAtAll) {
    const fs::path document = dir_.path() / L"document.txt";
    const struct {
        const char* label;
        bool (*make)(const fs::path& name, const fs::path& document);
        // Windows moves a symbolic link as itself; Wine opens its target whatever the flags,
        // so the commit leaves the name alone and fails.
        bool committed;
    } cases[] = {
        {"a hard link to the user's read-only document",
         [](const fs::path& name, const fs::path& doc) {
             return CreateHardLinkW(name.c_str(), doc.c_str(), nullptr) != 0;
         },
         true},
        {"a symbolic link to the user's read-only document", &testing_support::MakeSymbolicLink,
         !UnderWine()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_NORMAL);
        WriteFile(document, "the user's document");
        SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_READONLY);
        ASSERT_TRUE(c.make(folder_ / L"tovek.exe", document));
        Put(L"vcruntime140.dll", "old dll");
        const std::map<std::wstring, std::string> before = Listing();

        std::vector<staging::StagedFile> staged = StageAll();
        const Outcome outcome = Commit(staged);
        EXPECT_EQ(outcome.ok(), c.committed);
        if (!c.committed) {
            // No call failed: the name is just not the file it leads to.
            EXPECT_EQ(outcome, (Outcome{FailedStep::kOpenEarlier, L"tovek.exe", ERROR_SUCCESS}));
        }
        staged.clear();
        EXPECT_EQ(ReadFile(document), "the user's document");
        EXPECT_TRUE(IsReadOnly(document));
        if (c.committed) {
            EXPECT_EQ(Listing().size(), 3u);
            EXPECT_EQ(ReadFile(folder_ / L"tovek.exe"), "new tovek.exe");
        } else {
            EXPECT_EQ(Listing(), before);
        }
    }
}

}  // namespace
