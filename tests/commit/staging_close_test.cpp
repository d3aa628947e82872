// Closing staging while a commit is under way: the process ends right after CloseStaging, so
// the commit must be whole by then. A program of its own, since the close is for the process.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commit/payload_commit.h"
#include "staging/staged_file.h"
#include "support/temp_dir.h"
#include "win32/scoped_win.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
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

    // A scanner holds the second earlier file, so the commit waits on it in its retries (before
    // any rename).
    win::UniqueHandle held(CreateFileW((folder / names[1]).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    std::atomic<bool> committed{false};
    std::atomic<bool> closed{false};
    bool result = false;
    std::thread commit([&] {
        result =
            commit::CommitPayloads(folder.wstring(), names, staged, commit::RetryPolicy{40, 50});
        committed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into its retries
    EXPECT_FALSE(committed);

    std::thread closer([&] {
        ours::CloseStaging();
        closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(closed) << "staging closed under a commit half done";
    held.reset();
    commit.join();
    closer.join();
    staged.clear();  // published files close with their handles
    EXPECT_TRUE(result);
    EXPECT_EQ(ReadFile(folder / names[0]), "new tovek.exe");
    EXPECT_EQ(ReadFile(folder / names[1]), "new vcruntime140.dll");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 2);

    // After the close: nothing is made, and a commit changes nothing.
    EXPECT_FALSE(staging::StagedFile::Create(folder.wstring(), L"tovek.exe").valid());
    std::vector<staging::StagedFile> none(names.size());
    EXPECT_FALSE(commit::CommitPayloads(folder.wstring(), names, none, commit::RetryPolicy{1, 0}));
    EXPECT_EQ(ReadFile(folder / names[0]), "new tovek.exe");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 2);
}

}  // namespace
