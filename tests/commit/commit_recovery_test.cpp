// A commit ended at each of its steps (commit_child.exe, killed or held there), then settled by
// the next run: the folder holds the earlier install or the new one, never a mix, and nothing
// of ours.
#include "commit/commit_recovery.h"

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commit/commit_journal.h"
#include "commit/payload_commit.h"
#include "commit_testing.h"
#include "ours/file_owner.h"
#include "support/links.h"
#include "support/temp_dir.h"
#include "win32/scoped_win.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::vector<std::wstring> kNames = {L"tovek.exe", L"vcruntime140.dll", L"VMProtectSDK64.dll"};
constexpr commit::RetryPolicy kQuick{3, 10};
constexpr DWORD kKilled = 9;

// Each entry's bytes (or "<dir>", "<link>"), and whether it is read-only.
using Snapshot = std::map<std::wstring, std::pair<std::string, bool>>;

Snapshot Snap(const fs::path& folder) {
    Snapshot entries;
    for (const auto& e : fs::directory_iterator(folder)) {
        const DWORD attributes = GetFileAttributesW(e.path().c_str());
        const std::string what = testing_support::IsSymbolicLink(e.path()) ? "<link>"
                                 : e.is_directory()                        ? "<dir>"
                                                                           : ReadFile(e.path());
        entries[e.path().filename().wstring()] = {what,
                                                  (attributes & FILE_ATTRIBUTE_READONLY) != 0};
    }
    return entries;
}

Snapshot WithNewPayloads(Snapshot snapshot) {
    for (const std::wstring& name : kNames) {
        snapshot[name] = {"new " + fs::path(name).string(), false};
    }
    return snapshot;
}

void PutReadOnly(const fs::path& p, const std::string& bytes) {
    WriteFile(p, bytes);
    SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY);
}

// Runs commit_child.exe (beside this test) on `folder`; its process, still running when held.
class Child {
  public:
    Child(const fs::path& folder, commit::CommitStep step, std::size_t index,
          const wchar_t* options) {
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const fs::path program = fs::path(self).parent_path() / L"commit_child.exe";
        std::wstring commandLine = L"commit_child \"" + folder.wstring() + L"\" " +
                                   std::to_wstring(static_cast<int>(step)) + L" " +
                                   std::to_wstring(index) + L" " + options;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &startup, &started)) {
            process_.reset(started.hProcess);
            CloseHandle(started.hThread);
            pid_ = started.dwProcessId;
        }
    }
    DWORD pid() const { return pid_; }
    // Its exit code once it ends within `ms`, or STILL_ACTIVE.
    DWORD Wait(DWORD ms) const {
        DWORD code = STILL_ACTIVE;
        if (process_.valid() && WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process_.get(), &code);
        }
        return code;
    }
    void Kill() const {
        TerminateProcess(process_.get(), kKilled);
        WaitForSingleObject(process_.get(), 10000);
    }

    ~Child() {
        if (process_.valid() && Wait(0) == STILL_ACTIVE) {
            Kill();
        }
    }

  private:
    win::UniqueHandle process_;
    DWORD pid_ = 0;
};

// The user's file under a journal's name, which holds no journal.
constexpr wchar_t kDecoy[] = L"tovek.exe.1-0.commit";

bool HoldsNameOfOurs(const Snapshot& snapshot) {
    for (const auto& [name, entry] : snapshot) {
        for (const wchar_t* suffix : {L".part", L".old", L".commit", L".done"}) {
            if (name.ends_with(suffix) && name != kDecoy) {
                return true;
            }
        }
    }
    return false;
}

using Kind = commit::RecoveryStep::Kind;

// The steps the settling took on `file`, in order.
std::vector<commit::RecoveryStep> StepsOn(const commit::Recovery& recovery,
                                          const std::wstring& file) {
    std::vector<commit::RecoveryStep> steps;
    for (const commit::RecoveryStep& step : recovery.steps) {
        if (step.file == file) {
            steps.push_back(step);
        }
    }
    return steps;
}

// The journal that process `pid` left, as the settling found it.
std::wstring JournalOf(const commit::Recovery& recovery, DWORD pid) {
    for (const commit::RecoveryStep& step : recovery.steps) {
        if (step.kind == Kind::kJournal && step.pid == pid) {
            return step.file;
        }
    }
    return {};
}

bool LeftAlone(const commit::Recovery& recovery, const std::wstring& file, commit::LeftAlone why) {
    for (const commit::RecoveryStep& step : StepsOn(recovery, file)) {
        if (step.kind == Kind::kLeftAlone && step.why == why) {
            return true;
        }
    }
    return false;
}

// The user's file under a journal's name is found, read, and left alone as no journal.
void ExpectDecoyLeftAlone(const commit::Recovery& recovery) {
    EXPECT_TRUE(LeftAlone(recovery, kDecoy, commit::LeftAlone::kNotAJournal));
}

class CommitRecovery : public ::testing::Test {
  protected:
    // An earlier install (a read-only program, one library, the third missing) beside the
    // user's own files, one of them under a journal's name that holds no journal.
    Snapshot FillEarlier() {
        for (const auto& e : fs::directory_iterator(dir_.path())) {
            SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        if (fs::exists(folder_)) {
            for (const auto& e : fs::directory_iterator(folder_)) {
                SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
            }
        }
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        PutReadOnly(folder_ / L"tovek.exe", "earlier exe");
        WriteFile(folder_ / L"vcruntime140.dll", "earlier dll");
        WriteFile(folder_ / L"notes.txt", "the user's");
        WriteFile(folder_ / kDecoy, "the user's, under a journal's name");
        return Snap(folder_);
    }
    commit::Recovery Recover() {
        return commit::RecoverInterruptedCommits(commit::InstallFolderAt(folder_.wstring()), kNames,
                                                 kQuick);
    }
    commit::Recovery RecoverAs(const ours::FileOwners& owners) {
        return commit::RecoverInterruptedCommits(commit::InstallFolderAt(folder_.wstring()), kNames,
                                                 kQuick, owners);
    }

    TempDir dir_;
    fs::path folder_ = dir_.path() / L"安装 José";
};

TEST_F(CommitRecovery, AKillAtAnyStepIsFinishedOrUndoneByTheNextRun) {
    enum Settles { kEarlier, kNew };
    const struct {
        const char* label;
        commit::CommitStep step;
        std::size_t index;
        const wchar_t* options;
        Settles settles;
    } stops[] = {
        {"journal written, nothing renamed", commit::CommitStep::kJournalWritten, 0, L"", kEarlier},
        {"program moved aside", commit::CommitStep::kMovedAside, 0, L"", kEarlier},
        {"both earlier files moved aside", commit::CommitStep::kMovedAside, 1, L"", kEarlier},
        {"first new file in place", commit::CommitStep::kPublished, 0, L"", kEarlier},
        {"second new file in place", commit::CommitStep::kPublished, 1, L"", kEarlier},
        {"all new files in place, undecided", commit::CommitStep::kPublished, 2, L"", kEarlier},
        {"decided", commit::CommitStep::kDecided, 0, L"", kNew},
        {"earlier program deleted", commit::CommitStep::kEarlierDeleted, 0, L"", kNew},
        {"both earlier files deleted", commit::CommitStep::kEarlierDeleted, 1, L"", kNew},
        {"undoing: library back", commit::CommitStep::kUndone, 1, L"block", kEarlier},
        {"undoing: both back", commit::CommitStep::kUndone, 0, L"block", kEarlier},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.label);
        Snapshot before = FillEarlier();
        const Child child(folder_, stop.step, stop.index, stop.options);
        ASSERT_EQ(child.Wait(30000), kKilled) << "the commit never reached the step";
        if (std::wstring(stop.options) == L"block") {
            before[kNames.back()] = {"<dir>", false};  // the obstacle that failed the commit
        }
        const Snapshot expected = stop.settles == kNew ? WithNewPayloads(before) : before;
        if (stop.step == commit::CommitStep::kMovedAside) {
            // What a kill left before there was any recovery: no program at all.
            EXPECT_EQ(Snap(folder_).count(L"tovek.exe"), 0u);
        }

        const commit::Recovery settled = Recover();
        EXPECT_TRUE(settled.outcome.ok());
        const Snapshot after = Snap(folder_);
        EXPECT_EQ(after, expected);
        EXPECT_FALSE(HoldsNameOfOurs(after));
        // Each step in the log: the child's journal found, decided or not, then its files, then
        // the journal settled; nothing of it left alone or failed.
        const std::wstring journal = JournalOf(settled, child.pid());
        ASSERT_FALSE(journal.empty());
        const std::vector<commit::RecoveryStep> onJournal = StepsOn(settled, journal);
        ASSERT_EQ(onJournal.size(), 2u);
        EXPECT_EQ(onJournal[0].decided, stop.settles == kNew);
        EXPECT_EQ(onJournal[1].kind, Kind::kSettled);
        EXPECT_EQ(onJournal[1].decided, stop.settles == kNew);
        for (const commit::RecoveryStep& step : settled.steps) {
            EXPECT_NE(step.kind, Kind::kFailed) << commit::RecoveryStepText(step);
            // The folder that failed a blocked commit stays, as the user's.
            const auto at = before.find(step.file);
            const bool obstacle = at != before.end() && at->second.first == "<dir>";
            EXPECT_TRUE(step.kind != Kind::kLeftAlone || step.file == kDecoy || obstacle)
                << commit::RecoveryStepText(step);
        }
        ExpectDecoyLeftAlone(settled);
        // Settled once: the next run finds nothing to do.
        const commit::Recovery again = Recover();
        EXPECT_TRUE(again.outcome.ok());
        EXPECT_EQ(Snap(folder_), expected);
        EXPECT_TRUE(JournalOf(again, child.pid()).empty());
    }
}

TEST_F(CommitRecovery, ACommitWhoseProcessStillRunsIsLeftAlone) {
    FillEarlier();
    // Set by the child once it stands still at its step.
    const std::wstring stoppedName =
        L"tovek-commit-child-stopped-" + std::to_wstring(GetCurrentProcessId());
    const win::UniqueHandle stopped(CreateEventW(nullptr, TRUE, FALSE, stoppedName.c_str()));
    ASSERT_TRUE(stopped.valid());
    const Child child(folder_, commit::CommitStep::kPublished, 1,
                      (L"hold event=" + stoppedName).c_str());
    ASSERT_EQ(WaitForSingleObject(stopped.get(), 30000), WAIT_OBJECT_0)
        << "the commit never reached the step";
    // Names only while it runs: its files are not to be opened by others (and opening them
    // would hold up its renames).
    const auto names = [this] {
        std::vector<std::wstring> found;
        for (const auto& e : fs::directory_iterator(folder_)) {
            found.push_back(e.path().filename().wstring());
        }
        return found;
    };
    const std::vector<std::wstring> held = names();
    const commit::Recovery waited = Recover();
    EXPECT_TRUE(waited.outcome.ok());
    EXPECT_EQ(names(), held);
    const std::wstring journal = JournalOf(waited, child.pid());
    EXPECT_TRUE(LeftAlone(waited, journal, commit::LeftAlone::kStillRunning)) << journal;

    child.Kill();
    ASSERT_EQ(child.Wait(0), kKilled);
    EXPECT_TRUE(Recover().outcome.ok());
    EXPECT_EQ(ReadFile(folder_ / L"vcruntime140.dll"), "earlier dll");
    EXPECT_FALSE(HoldsNameOfOurs(Snap(folder_)));
}

// The backup name of `name` that the killed commit left in `folder`.
std::wstring BackupIn(const fs::path& folder, const std::wstring& name) {
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::wstring found = e.path().filename().wstring();
        if (found.starts_with(name + L".") && found.ends_with(L".old")) {
            return found;
        }
    }
    return {};
}

// What a change after the kill must leave: the folder, and the name the settling leaves alone
// and why.
struct Left {
    Snapshot expected;
    std::wstring name;
    commit::LeftAlone why;
};

TEST_F(CommitRecovery, OnlyTheFilesTheJournalRecordedAreTouched) {
    const struct {
        const char* label;
        // Changes the folder after the kill; nothing when this system cannot make the change.
        std::optional<Left> (*change)(const fs::path& folder, const fs::path& elsewhere,
                                      Snapshot expected);
    } cases[] = {
        {"the payload name taken by another file since: it stays, and the earlier file stays "
         "under its backup name",
         [](const fs::path& folder, const fs::path&, Snapshot expected) -> std::optional<Left> {
             fs::remove(folder / L"tovek.exe");
             WriteFile(folder / L"tovek.exe", "the user's own copy");
             expected[L"tovek.exe"] = {"the user's own copy", false};
             expected[BackupIn(folder, L"tovek.exe")] = {"earlier exe", true};
             return Left{expected, L"tovek.exe", commit::LeftAlone::kOtherFile};
         }},
        {"the new program given to another account since: it stays, and the earlier file stays "
         "under its backup name",
         [](const fs::path& folder, const fs::path&, Snapshot expected) -> std::optional<Left> {
             if (!testing_support::GiveToAnotherAccount(folder / L"tovek.exe")) {
                 return std::nullopt;
             }
             expected[L"tovek.exe"] = {"new tovek.exe", false};
             expected[BackupIn(folder, L"tovek.exe")] = {"earlier exe", true};
             return Left{expected, L"tovek.exe", commit::LeftAlone::kNotOurs};
         }},
        {"a backup name replaced by a link to the user's file elsewhere: the link stays",
         [](const fs::path& folder, const fs::path& elsewhere,
            Snapshot expected) -> std::optional<Left> {
             const std::wstring backup = BackupIn(folder, L"vcruntime140.dll");
             fs::remove(folder / backup);
             EXPECT_TRUE(testing_support::MakeSymbolicLink(folder / backup, elsewhere));
             expected[backup] = {"<link>", false};
             expected.erase(L"vcruntime140.dll");  // its earlier file is gone
             // Wine opens the link's target, which lies elsewhere; Windows the link itself,
             // another file than the one recorded.
             return Left{expected, backup,
                         testing_support::UnderWine() ? commit::LeftAlone::kLinkOrFolder
                                                      : commit::LeftAlone::kOtherFile};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path elsewhere = dir_.path() / L"document.txt";
        WriteFile(elsewhere, "the user's document");
        const Snapshot before = FillEarlier();
        const Child child(folder_, commit::CommitStep::kPublished, 1, L"");
        ASSERT_EQ(child.Wait(30000), kKilled);
        const std::optional<Left> left = c.change(folder_, elsewhere, before);
        if (!left) {
            ADD_FAILURE() << "this system cannot make the change";
            continue;
        }

        const commit::Recovery settled = Recover();
        EXPECT_TRUE(settled.outcome.ok());
        EXPECT_EQ(Snap(folder_), left->expected);
        EXPECT_EQ(ReadFile(elsewhere), "the user's document");
        EXPECT_TRUE(LeftAlone(settled, left->name, left->why))
            << testing::PrintToString(left->name);
        // Settled: the journal is gone, whatever it could not put back.
        for (const auto& e : fs::directory_iterator(folder_)) {
            const std::wstring name = e.path().filename().wstring();
            EXPECT_FALSE(name.ends_with(L".commit") && name != kDecoy);
        }
    }
}

TEST_F(CommitRecovery, AnUndoThatMustWaitTouchesNothingAndStopsTheInstall) {
    FillEarlier();
    const Child child(folder_, commit::CommitStep::kPublished, 1, L"");
    ASSERT_EQ(child.Wait(30000), kKilled);
    const Snapshot killed = Snap(folder_);
    {
        // A scanner that shares no deletion holds the new library.
        const win::UniqueHandle scanner(CreateFileW((folder_ / L"vcruntime140.dll").c_str(),
                                                    GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                    OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(scanner.valid());
        const commit::Recovery waited = Recover();
        const commit::Outcome held{commit::FailedStep::kOpenToUndo, L"vcruntime140.dll",
                                   ERROR_SHARING_VIOLATION};
        EXPECT_EQ(waited.outcome, held);
        EXPECT_EQ(Snap(folder_), killed);
        // The log says so too, as the step it failed at.
        std::vector<std::string> failures;
        for (const commit::RecoveryStep& step : waited.steps) {
            if (step.kind == Kind::kFailed) {
                failures.push_back(commit::RecoveryStepText(step));
            }
        }
        EXPECT_EQ(failures,
                  std::vector<std::string>{
                      "recovery failed step=open-to-undo file=\"vcruntime140.dll\" error=32"});
    }
    EXPECT_TRUE(Recover().outcome.ok());
    EXPECT_EQ(ReadFile(folder_ / L"vcruntime140.dll"), "earlier dll");
}

// This process's user as a SID string.
std::wstring UserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    const win::UniqueHandle held(token);
    unsigned char info[256] = {};
    DWORD needed = 0;
    LPWSTR text = nullptr;
    if (!GetTokenInformation(token, TokenUser, info, sizeof info, &needed) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(info)->User.Sid, &text)) {
        return {};
    }
    const win::LocalText owned(text);
    return owned.get();
}

// A file system on which every file is the Administrators group's, as an elevated run leaves
// what it makes. (Under Wine every file of ours is the user's, whatever was set.)
DWORD OwnedByAdministrators(HANDLE, std::vector<unsigned char>& sid) {
    PSID admins = nullptr;
    if (!ConvertStringSidToSidW(ours::kAdministratorsSid, &admins)) {
        return GetLastError();
    }
    const win::LocalMemory held(admins);
    const auto* bytes = static_cast<const unsigned char*>(admins);
    sid.assign(bytes, bytes + GetLengthSid(admins));
    return ERROR_SUCCESS;
}

// A commit an elevated run left: a later run that is not elevated leaves it alone and says that
// a run as administrator settles it; the elevated run of the same user then settles it, as that
// run's own (an elevated token's default owner is the Administrators group). Both runs are
// given their token's owners here: Wine's tokens are never elevated, and it keeps no owner.
TEST_F(CommitRecovery, AnElevatedRunsCommitIsSettledByARunAsAdministrator) {
    const std::wstring user = UserSid();
    ASSERT_FALSE(user.empty());
    const ours::FileOwners unelevated(user.c_str(), user.c_str(), OwnedByAdministrators);
    const ours::FileOwners elevated(ours::kAdministratorsSid, user.c_str(), OwnedByAdministrators);
    const struct {
        const char* label;
        commit::CommitStep step;
        bool settlesNew;
    } stops[] = {
        {"undecided, two new files in place", commit::CommitStep::kPublished, false},
        {"decided", commit::CommitStep::kDecided, true},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.label);
        const Snapshot before = FillEarlier();
        const Child child(folder_, stop.step, stop.settlesNew ? 0 : 1, L"");
        ASSERT_EQ(child.Wait(30000), kKilled);
        const Snapshot killed = Snap(folder_);

        const commit::Recovery left = RecoverAs(unelevated);
        EXPECT_TRUE(left.outcome.ok()) << "the install goes on beside it";
        EXPECT_EQ(Snap(folder_), killed);
        const std::wstring journal = JournalOf(left, child.pid());
        ASSERT_FALSE(journal.empty());
        const std::vector<commit::RecoveryStep> onJournal = StepsOn(left, journal);
        ASSERT_EQ(onJournal.size(), 2u);
        EXPECT_EQ(commit::RecoveryStepText(onJournal[1]),
                  "recovery left-alone \"" + fs::path(journal).string() +
                      "\" reason=not-ours owner=S-1-5-32-544: left by a run as administrator; "
                      "running the installer once more as administrator settles it");

        const commit::Recovery settled = RecoverAs(elevated);
        EXPECT_TRUE(settled.outcome.ok());
        EXPECT_EQ(Snap(folder_), stop.settlesNew ? WithNewPayloads(before) : before);
        const std::vector<commit::RecoveryStep> done = StepsOn(settled, journal);
        ASSERT_EQ(done.size(), 2u);
        EXPECT_EQ(done[1].kind, Kind::kSettled);
        EXPECT_TRUE(JournalOf(RecoverAs(elevated), child.pid()).empty());
    }
}

// And the other way: what this user's run left that was not elevated is the elevated run's to
// settle too (its token's user owns it).
TEST_F(CommitRecovery, ARunAsAdministratorSettlesWhatAnUnelevatedRunLeft) {
    const std::wstring user = UserSid();
    ASSERT_FALSE(user.empty());
    const ours::FileOwners elevated(ours::kAdministratorsSid, user.c_str(), ours::ReadFileOwner);
    const Snapshot before = FillEarlier();
    const Child child(folder_, commit::CommitStep::kPublished, 1, L"");
    ASSERT_EQ(child.Wait(30000), kKilled);
    const commit::Recovery settled = RecoverAs(elevated);
    EXPECT_TRUE(settled.outcome.ok());
    EXPECT_EQ(Snap(folder_), before);
    EXPECT_FALSE(LeftAlone(settled, JournalOf(settled, child.pid()), commit::LeftAlone::kNotOurs));
}

}  // namespace
