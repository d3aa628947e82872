#include "commit/commit_journal.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "staging/staged_file.h"
#include "support/temp_dir.h"
#include "win32/scoped_win.h"

namespace {

const std::vector<std::wstring> kNames = {L"tovek.exe", L"vcruntime140.dll", L"VMProtectSDK64.dll"};

commit::CommitRecord Sample() {
    return {{0x1a4, 0x1dd8bee38a4c130},
            0x5a000000,
            {{L"tovek.exe",
              ours::TaggedName(L"tovek.exe", 0x1a4, 0, L".part"),
              {0xa721af, 0x12000},
              ours::TaggedName(L"tovek.exe", 0x1a4, 2, L".old"),
              {0xa721b0, 0x11f00}},
             {L"VMProtectSDK64.dll",
              ours::TaggedName(L"VMProtectSDK64.dll", 0x1a4, 1, L".part"),
              {0x17, 0x401},
              L"",
              {}}}};
}

TEST(CommitJournal, ARecordReadsBackAsWritten) {
    const commit::CommitRecord record = Sample();
    const std::wstring text = commit::FormatRecord(record);
    EXPECT_EQ(text,
              L"tovek-commit|1\nowner|1a4|1dd8bee38a4c130\nvolume|5a000000\n"
              L"file|tovek.exe|tovek.exe.1a4-0.part|a721af|12000|tovek.exe.1a4-2.old|a721b0|11f00\n"
              L"file|VMProtectSDK64.dll|VMProtectSDK64.dll.1a4-1.part|17|401|||\nend\n");
    EXPECT_EQ(commit::ParseRecord(text, kNames), record);
}

TEST(CommitJournal, OnlyAWholeRecordNamingOurOwnFilesIsTaken) {
    const std::wstring good = commit::FormatRecord(Sample());
    const auto replaced = [&](const std::wstring& from, const std::wstring& to) {
        std::wstring text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const struct {
        const char* label;
        std::wstring text;
    } rejected[] = {
        {"empty", L""},
        {"cut short before its end", good.substr(0, good.find(L"end"))},
        {"cut inside an entry", good.substr(0, good.find(L"a721b0"))},
        {"no newline after end", good.substr(0, good.size() - 1)},
        {"another format", replaced(L"tovek-commit|1", L"tovek-commit|2")},
        {"no entries",
         replaced(good.substr(good.find(L"file|"), good.find(L"end") - good.find(L"file|")), L"")},
        {"a name outside the payloads", replaced(L"file|tovek.exe|", L"file|notes.txt|")},
        {"a payload twice", replaced(L"file|VMProtectSDK64.dll|VMProtectSDK64.dll.1a4-1.part",
                                     L"file|tovek.exe|tovek.exe.1a4-1.part")},
        {"a staged name of another process",
         replaced(L"tovek.exe.1a4-0.part", L"tovek.exe.1a5-0.part")},
        {"a staged name that leaves the folder",
         replaced(L"tovek.exe.1a4-0.part", L"..\\tovek.exe.1a4-0.part")},
        {"the user's file as backup", replaced(L"tovek.exe.1a4-2.old", L"tovek.exe")},
        {"a backup name with another suffix",
         replaced(L"tovek.exe.1a4-2.old", L"tovek.exe.1a4-2.part")},
        {"a backup without an index", replaced(L"|a721b0|", L"||")},
        {"a backup without a size", replaced(L"|11f00\n", L"|\n")},
        {"no size", replaced(L"|12000|", L"||")},
        {"an index that is not hex", replaced(L"|a721af|", L"|a721ag|")},
        {"an index too long", replaced(L"|a721af|", L"|a721af0000000000000|")},
        {"an index in capitals", replaced(L"|a721af|", L"|A721AF|")},
        {"no owner", replaced(L"owner|1a4|", L"owner||")},
        {"owner zero", replaced(L"owner|1a4|", L"owner|0|")},
        {"an extra field", replaced(L"volume|5a000000", L"volume|5a000000|1")},
    };
    for (const auto& r : rejected) {
        SCOPED_TRACE(r.label);
        EXPECT_FALSE(commit::ParseRecord(r.text, kNames).has_value());
    }
}

TEST(CommitJournal, AProcessHasEndedOnlyWhenItCertainlyHas) {
    const commit::ProcessStamp self = commit::ThisProcess();
    EXPECT_EQ(self.pid, GetCurrentProcessId());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    wchar_t commandLine[] = L"cmd.exe /c exit 0";
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &started));
    const win::UniqueHandle child(started.hProcess);
    CloseHandle(started.hThread);
    FILETIME created{}, exited{}, kernel{}, user{};
    ASSERT_TRUE(GetProcessTimes(child.get(), &created, &exited, &kernel, &user));
    const commit::ProcessStamp ended{
        started.dwProcessId,
        (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime};
    ASSERT_EQ(WaitForSingleObject(child.get(), 10000), WAIT_OBJECT_0);

    const struct {
        const char* label;
        commit::ProcessStamp stamp;
        bool ended;
    } cases[] = {
        {"this process", self, false},
        {"this id, another start: the id was reused", {self.pid, self.created + 1}, true},
        {"a process that exited (its handle still open here)", ended, true},
        {"an id no process has", {0x7ffffff0, 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(commit::HasEnded(c.stamp), c.ended);
    }
}

TEST(CommitJournal, NoOtherAccountMayWriteAJournalWhateverItsFolderGrants) {
    // A folder where everyone may change every file: the next run acts on what the journal
    // says, so the journal must not take that grant over. (Under Wine a new file's access is
    // its Unix mode, which no grant of the folder widens.)
    testing_support::TempDir dir;
    const std::filesystem::path folder = dir.path() / L"shared";
    PSECURITY_DESCRIPTOR everyone = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &everyone, nullptr));
    const win::LocalMemory heldEveryone(everyone);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, everyone, FALSE};
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), &attributes));

    commit::CommitJournal journal =
        commit::CommitJournal::Write(folder.wstring(), L"tovek.exe", Sample());
    ASSERT_TRUE(journal.valid());
    const win::UniqueHandle file(CreateFileW((folder / journal.name()).c_str(), READ_CONTROL,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.valid());
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    const win::LocalMemory heldDescriptor(descriptor);
    ASSERT_NE(dacl, nullptr) << "a null DACL lets everyone do anything";
    constexpr ACCESS_MASK kChanges = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER |
                                     DELETE | GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (allowed->Mask & kChanges) == 0) {
            continue;
        }
        LPWSTR sid = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid));
        const win::LocalText heldSid(sid);
        EXPECT_NE(std::wstring(sid), L"S-1-1-0") << "everyone may change the journal";
    }
    journal.Remove();
}

}  // namespace
