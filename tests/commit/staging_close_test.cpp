// Closing staging while a commit is under way: the process ends right after CloseStaging, so
// the commit must be whole by then. A program of its own, since the close is for the process.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commit/payload_commit.h"
#include "commit_testing.h"
#include "staging/staged_file.h"
#include "support/temp_dir.h"
#include "win32/scoped_win.h"

namespace {

namespace fs = std::filesystem;
using commit::CommitStep;
using testing_support::ReadFile;
using testing_support::StepWatch;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(StagingClose, WaitsForACommitUnderWayAndLetsNoLaterOneStart) {
    TempDir dir;
    const fs::path folder = dir.path() / L"安装";
    fs::create_directories(folder);
    const std::vector<std::wstring> names = {L"tovek.exe", L"vcruntime140.dll"};
    WriteFile(folder / names[0], "old exe");
    WriteFile(folder / names[1], "old dll");
    std::vector<staging::StagedFile> staged;
    for (const std::wstring& name : names) {
        staged.push_back(staging::StagedFile::Create(folder.wstring(), name));
        const std::string bytes = "new " + fs::path(name).string();
        ASSERT_TRUE(staged.back().Write(bytes.data(), bytes.size()));
    }

    // A scanner holds the second earlier file, so the commit waits on it (before any rename);
    // there it stays until the test lets it go on.
    win::UniqueHandle held(CreateFileW((folder / names[1]).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    const win::UniqueHandle waiting(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const win::UniqueHandle goOn(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const win::UniqueHandle closedEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(waiting.valid() && goOn.valid() && closedEvent.valid());
    std::atomic<bool> whole{false};   // the commit's last step is behind it
    std::atomic<bool> closed{false};  // CloseStaging has returned
    std::atomic<int> stepsAfterClose{0};
    const StepWatch watch([&](CommitStep step, std::size_t index) {
        stepsAfterClose += closed ? 1 : 0;
        if (step == CommitStep::kEarlierHeld && index == 1 &&
            WaitForSingleObject(waiting.get(), 0) == WAIT_TIMEOUT) {
            SetEvent(waiting.get());
            WaitForSingleObject(goOn.get(), 60000);
        }
        if (step == CommitStep::kEarlierDeleted && index == 1) {
            whole = true;
        }
    });
    std::atomic<bool> committed{false};
    commit::Outcome result;
    std::thread commit([&] {
        result = commit::CommitPayloads(commit::InstallFolderAt(folder.wstring()), names, staged,
                                        commit::RetryPolicy{3, 10});
        committed = true;
    });
    const bool reached = WaitForSingleObject(waiting.get(), 30000) == WAIT_OBJECT_0;
    EXPECT_TRUE(reached) << "the commit never waited on the held file";
    EXPECT_FALSE(committed);

    bool wholeWhenClosed = false;
    std::thread closer([&] {
        ours::CloseStaging();
        wholeWhenClosed = whole;
        closed = true;
        SetEvent(closedEvent.get());
    });
    // The commit stays half way for a while: a close that does not wait for it returns in that
    // time, and then finds it unfinished. A close that waits sees the commit whole whenever it
    // returns, however long this takes.
    WaitForSingleObject(closedEvent.get(), 500);
    held.reset();
    SetEvent(goOn.get());
    commit.join();
    closer.join();
    EXPECT_TRUE(wholeWhenClosed) << "staging closed under a commit half done";
    EXPECT_EQ(stepsAfterClose, 0);
    staged.clear();  // published files close with their handles
    EXPECT_TRUE(result.ok()) << commit::CommitLogText(result);
    EXPECT_EQ(ReadFile(folder / names[0]), "new tovek.exe");
    EXPECT_EQ(ReadFile(folder / names[1]), "new vcruntime140.dll");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 2);

    // After the close: nothing is made, and a commit changes nothing.
    EXPECT_FALSE(staging::StagedFile::Create(folder.wstring(), L"tovek.exe").valid());
    std::vector<staging::StagedFile> none(names.size());
    EXPECT_EQ(commit::CommitPayloads(commit::InstallFolderAt(folder.wstring()), names, none,
                                     commit::RetryPolicy{1, 0}),
              (commit::Outcome{commit::FailedStep::kStagingClosed, {}, ERROR_SUCCESS}));
    EXPECT_EQ(ReadFile(folder / names[0]), "new tovek.exe");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 2);
}

}  // namespace
