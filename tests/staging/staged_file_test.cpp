#include "staging/staged_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "win32/scoped_win.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using win::UniqueHandle;

staging::Sha256Digest DigestOf(const std::string& bytes) {
    staging::Sha256Hasher hasher;
    hasher.Update(bytes.data(), bytes.size());
    return hasher.Finish().value();
}

UniqueHandle Open(const fs::path& p, DWORD access) {
    return UniqueHandle(CreateFileW(p.c_str(), access,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

class StagedFileTest : public ::testing::Test {
  protected:
    TempDir dir_;
    fs::path folder_ = dir_.path() / L"安装 José";
    void SetUp() override { fs::create_directories(folder_); }
};

TEST_F(StagedFileTest, NamesAreTaggedWithTheProcessAndTheAttempt) {
    const std::wstring pid = [] {
        wchar_t text[16];
        std::swprintf(text, 16, L"%lx", static_cast<unsigned long>(GetCurrentProcessId()));
        return std::wstring(text);
    }();
    EXPECT_EQ(ours::StagingName(L"tovek.exe", 0), L"tovek.exe." + pid + L"-0.part");
    EXPECT_EQ(ours::StagingName(L"tovek.exe", 12), L"tovek.exe." + pid + L"-12.part");
    EXPECT_EQ(ours::BackupName(L"vcruntime140.dll", 3), L"vcruntime140.dll." + pid + L"-3.old");
}

TEST_F(StagedFileTest, DigestIsTakenFromTheBytesAsTheyAreWritten) {
    staging::StagedFile staged = staging::StagedFile::Create(folder_.wstring(), L"tovek.exe");
    ASSERT_TRUE(staged.valid());
    const std::string a(3 << 20, 'a');
    const std::string b = "tail";
    ASSERT_TRUE(staged.Write(a.data(), a.size()));
    ASSERT_TRUE(staged.Write(b.data(), b.size()));
    EXPECT_EQ(staged.FinishDigest(), DigestOf(a + b));
}

TEST_F(StagedFileTest, OthersCannotWriteRenameOrDeleteItAndItGoesWithItsHandle) {
    std::wstring path;
    {
        staging::StagedFile staged = staging::StagedFile::Create(folder_.wstring(), L"tovek.exe");
        ASSERT_TRUE(staged.valid());
        EXPECT_EQ(staged.folder(), folder_.wstring());
        EXPECT_EQ(staged.name(), ours::StagingName(L"tovek.exe", 0));
        path = (folder_ / staged.name()).wstring();
        ASSERT_TRUE(staged.Write("abc", 3));

        EXPECT_FALSE(Open(path, GENERIC_WRITE).valid());
        EXPECT_FALSE(Open(path, DELETE).valid());
        EXPECT_FALSE(DeleteFileW(path.c_str()));
        EXPECT_FALSE(MoveFileExW(path.c_str(), (folder_ / L"elsewhere").c_str(), 0));
        EXPECT_FALSE(fs::exists(folder_ / L"elsewhere"));
    }
    // Never published: nothing remains.
    EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(StagedFileTest, NamesThatAnythingHoldsAreLeftAlone) {
    // The user's file, read-only file and folder under the first three names it would take.
    WriteFile(folder_ / ours::StagingName(L"tovek.exe", 0), "user file");
    WriteFile(folder_ / ours::StagingName(L"tovek.exe", 1), "read-only user file");
    SetFileAttributesW((folder_ / ours::StagingName(L"tovek.exe", 1)).c_str(),
                       FILE_ATTRIBUTE_READONLY);
    fs::create_directories(folder_ / ours::StagingName(L"tovek.exe", 2));
    {
        staging::StagedFile staged = staging::StagedFile::Create(folder_.wstring(), L"tovek.exe");
        ASSERT_TRUE(staged.valid());
        EXPECT_EQ(staged.name(), ours::StagingName(L"tovek.exe", 3));
        ASSERT_TRUE(staged.Write("new", 3));
    }
    EXPECT_EQ(ReadFile(folder_ / ours::StagingName(L"tovek.exe", 0)), "user file");
    EXPECT_EQ(ReadFile(folder_ / ours::StagingName(L"tovek.exe", 1)), "read-only user file");
    EXPECT_TRUE(fs::is_directory(folder_ / ours::StagingName(L"tovek.exe", 2)));
    EXPECT_FALSE(fs::exists(folder_ / ours::StagingName(L"tovek.exe", 3)));
}

TEST_F(StagedFileTest, ANameWhoseDeleteIsPendingIsSkipped) {
    // An earlier process of the same id left a staged file that a scanner still reads: marked
    // to go, but its name held until the scanner lets go.
    const fs::path pending = folder_ / ours::StagingName(L"tovek.exe", 0);
    UniqueHandle earlier(CreateFileW(pending.c_str(), GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(earlier.valid());
    UniqueHandle scanner = Open(pending, GENERIC_READ);
    ASSERT_TRUE(scanner.valid());
    ASSERT_TRUE(ours::SetDeleteOnClose(earlier.get(), true));
    earlier.reset();
    staging::StagedFile staged = staging::StagedFile::Create(folder_.wstring(), L"tovek.exe");
    ASSERT_TRUE(staged.valid());
    EXPECT_EQ(staged.name(), ours::StagingName(L"tovek.exe", 1));
}

TEST_F(StagedFileTest, NoFileInAFolderThatDoesNotExist) {
    const staging::StagedFile staged =
        staging::StagedFile::Create((folder_ / L"missing").wstring(), L"tovek.exe");
    EXPECT_FALSE(staged.valid());
    EXPECT_EQ(staged.whyNotMade(), ours::NotMade::kFailed);
    EXPECT_EQ(staged.createError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(fs::exists(folder_ / L"missing"));
}

TEST_F(StagedFileTest, PublishedFileStaysUnderItsNameAndNeverReplacesOne) {
    const std::wstring target = (folder_ / L"tovek.exe").wstring();
    {
        staging::StagedFile staged = staging::StagedFile::Create(folder_.wstring(), L"tovek.exe");
        ASSERT_TRUE(staged.Write("new", 3));
        ASSERT_TRUE(staged.Publish(L"tovek.exe"));
        EXPECT_EQ(staged.name(), L"tovek.exe");
    }
    EXPECT_EQ(ReadFile(target), "new");

    // Something already holds the name: the staged file stays staged, and then goes.
    {
        staging::StagedFile staged = staging::StagedFile::Create(folder_.wstring(), L"tovek.exe");
        ASSERT_TRUE(staged.Write("newer", 5));
        EXPECT_FALSE(staged.Publish(L"tovek.exe"));
        EXPECT_EQ(staged.name(), ours::StagingName(L"tovek.exe", 0));
    }
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(StagedFileTest, DiscardTakesBackAPublication) {
    staging::StagedFile staged = staging::StagedFile::Create(folder_.wstring(), L"tovek.exe");
    ASSERT_TRUE(staged.Write("new", 3));
    ASSERT_TRUE(staged.Publish(L"tovek.exe"));
    staged.Discard();
    EXPECT_FALSE(staged.valid());
    EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(StagedFileTest, DiscardFreesThePublishedNameWhileAScannerStillReads) {
    // An undone commit puts the earlier file back under the name at once: a reader that shares
    // deletion keeps a discarded file on the disk until it lets go, but not under that name.
    const fs::path target = folder_ / L"tovek.exe";
    staging::StagedFile staged = staging::StagedFile::Create(folder_.wstring(), L"tovek.exe");
    ASSERT_TRUE(staged.Write("new", 3));
    ASSERT_TRUE(staged.Publish(L"tovek.exe"));
    UniqueHandle scanner = Open(target, GENERIC_READ);
    ASSERT_TRUE(scanner.valid());
    staged.Discard();
    EXPECT_FALSE(fs::exists(target));
    WriteFile(target, "earlier");  // the name takes another file
    EXPECT_EQ(ReadFile(target), "earlier");
    scanner.reset();
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator{}), 1);
}

// The evidence of a wrong file: its first bytes, read through the staged file's own handle. On
// Windows no other handle can be opened to a file marked to go (access denied), so a reread by
// a handle of its own would come back empty there; Wine opens one all the same, so under Wine
// this shows the read and that in-order writing goes on where it was, not that refusal.
TEST_F(StagedFileTest, PeekReadsTheFirstBytesAndWritingGoesOnWhereItWas) {
    staging::StagedFile staged = staging::StagedFile::Create(folder_.wstring(), L"tovek.exe");
    ASSERT_TRUE(staged.valid());
    ASSERT_TRUE(staged.Write("<html>", 6));
    EXPECT_EQ(staged.Peek(4), "<htm");
    EXPECT_EQ(staged.Peek(100), "<html>");
    ASSERT_TRUE(staged.Seek(6));
    ASSERT_TRUE(staged.Write("</html>", 7));
    EXPECT_EQ(staged.Peek(64), "<html></html>");
    EXPECT_EQ(staged.FinishDigest(), DigestOf("<html></html>"));
    // Written in pieces, the start the pieces left there.
    ASSERT_TRUE(staged.Seek(0));
    ASSERT_TRUE(staged.WriteAt(2, "cd", 2, 4));
    ASSERT_TRUE(staged.WriteAt(0, "ab", 2, 4));
    EXPECT_EQ(staged.Peek(64), "abcd");
}

}  // namespace
