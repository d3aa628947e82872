#include "commit/commit_recovery.h"

#include <optional>

#include "commit/commit_journal.h"
#include "ours/file_owner.h"
#include "ours/own_files.h"
#include "win32/path_text.h"

namespace commit {

namespace {

// Far more than any record of ours: a larger file under a journal's name is not one.
constexpr LONGLONG kMaxJournalBytes = 64 * 1024;

struct JournalName {
    DWORD pid;
    bool decided;
};

// A journal's name exactly as CommitJournal writes it for `stem`, with the owner's id.
std::optional<JournalName> ParseJournalName(std::wstring_view name, std::wstring_view stem) {
    for (const bool decided : {false, true}) {
        const std::optional<ours::Tag> tag =
            ours::ParseTaggedName(name, stem, decided ? kDecidedSuffix : kUndecidedSuffix);
        if (tag) {
            return JournalName{tag->pid, decided};
        }
    }
    return std::nullopt;
}

// Keeps the first failure: any later one may only follow from it.
void KeepFirst(Outcome& first, FailedStep step, const std::wstring& file, DWORD error) {
    if (first.ok()) {
        first = {step, file, error};
    }
}

std::vector<std::wstring> JournalNamesIn(const std::wstring& folder, const std::wstring& stem) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const win::UniqueFindHandle find(
        FindFirstFileW(JoinPath(folder, stem + L".*").c_str(), &found));
    if (!find.valid()) {
        return names;
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            ParseJournalName(found.cFileName, stem)) {
            names.emplace_back(found.cFileName);
        }
    } while (FindNextFileW(find.get(), &found));
    return names;
}

std::optional<CommitRecord> ReadRecord(HANDLE file, const std::vector<std::wstring>& names) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0 || size.QuadPart > kMaxJournalBytes ||
        size.QuadPart % 2 != 0) {
        return std::nullopt;
    }
    std::wstring text(static_cast<std::size_t>(size.QuadPart / 2), L'\0');
    const DWORD bytes = static_cast<DWORD>(size.QuadPart);
    DWORD read = 0;
    if (!ReadFile(file, text.data(), bytes, &read, nullptr) || read != bytes) {
        return std::nullopt;
    }
    return ParseRecord(text, names);
}

// The steps of one settling, in order, for the install log.
class Steps {
  public:
    using Kind = RecoveryStep::Kind;
    explicit Steps(std::vector<RecoveryStep>& out) : out_(out) {}

    void Journal(const std::wstring& name, const JournalName& tag) {
        RecoveryStep step = Make(Kind::kJournal, name);
        step.pid = tag.pid;
        step.decided = tag.decided;
        out_.push_back(std::move(step));
    }
    void Leave(const std::wstring& name, LeftAlone why, DWORD error = ERROR_SUCCESS,
               std::wstring owner = {}) {
        RecoveryStep step = Make(Kind::kLeftAlone, name);
        step.why = why;
        step.error = error;
        step.owner = std::move(owner);
        out_.push_back(std::move(step));
    }
    // A name OpenEntry refused: a folder or a link when no call failed, else one it could not
    // open.
    void LeaveRefused(const std::wstring& name, DWORD error) {
        Leave(name, error == ERROR_SUCCESS ? LeftAlone::kLinkOrFolder : LeftAlone::kCannotOpen,
              error);
    }
    void Did(Kind kind, const std::wstring& name, std::wstring from = {}) {
        RecoveryStep step = Make(kind, name);
        step.from = std::move(from);
        out_.push_back(std::move(step));
    }
    void Settled(const std::wstring& name, bool decided) {
        RecoveryStep step = Make(Kind::kSettled, name);
        step.decided = decided;
        out_.push_back(std::move(step));
    }
    void Failed(FailedStep failed, const std::wstring& name, DWORD error) {
        RecoveryStep step = Make(Kind::kFailed, name);
        step.step = failed;
        step.error = error;
        out_.push_back(std::move(step));
    }

  private:
    static RecoveryStep Make(Kind kind, const std::wstring& name) {
        RecoveryStep step;
        step.kind = kind;
        step.file = name;
        return step;
    }

    std::vector<RecoveryStep>& out_;
};

// Whether the file behind `file` (opened with READ_CONTROL) is ours; when not, the step that
// says whose it is, or why that cannot be read.
bool IsOurs(const ours::FileOwners& owners, HANDLE file, const std::wstring& name, Steps& steps) {
    std::wstring owner;
    switch (owners.Of(file, owner)) {
        case ours::Owner::kOurs:
            return true;
        case ours::Owner::kOther:
            steps.Leave(name, LeftAlone::kNotOurs, ERROR_SUCCESS, std::move(owner));
            return false;
        case ours::Owner::kUnknown:
            steps.Leave(name, LeftAlone::kCannotOpen, GetLastError());
            return false;
    }
    return false;
}

// The record of journal `name`, read as a running owner lets anyone (it shares reading only):
// only one of ours, whole, of the process its name gives.
std::optional<CommitRecord> PeekRecord(const InstallFolder& folder, const std::wstring& name,
                                       const JournalName& tag,
                                       const std::vector<std::wstring>& names,
                                       const ours::FileOwners& owners, Steps& steps) {
    const win::UniqueHandle file(
        CreateFileW(JoinPath(folder.path, name).c_str(), GENERIC_READ | READ_CONTROL,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            steps.Leave(name, LeftAlone::kCannotOpen, error);
        }
        return std::nullopt;
    }
    if (!IsOurs(owners, file.get(), name, steps)) {
        return std::nullopt;
    }
    std::optional<CommitRecord> record = ReadRecord(file.get(), names);
    if (!record || record->owner.pid != tag.pid) {
        steps.Leave(name, LeftAlone::kNotAJournal);
        return std::nullopt;
    }
    return record;
}

// What the commit's folder holds under its names, as the settling sees it.
class Folder {
  public:
    Folder(const InstallFolder& folder, const CommitRecord& record, const RetryPolicy& retry,
           const ours::FileOwners& owners, Steps& steps)
        : folder_(folder), volume_(record.volume), retry_(retry), owners_(owners), steps_(steps) {}

    // kFile (held in `out`) only when `name` holds the very file `key` and, for a new file of
    // the commit (`isNew`), one of ours: the earlier files may be anyone's, the new ones only
    // ours. kRefused, with the step that says why, when it holds anything else; without a step
    // when that is the file `inPlace`, the earlier file the commit had not yet moved aside.
    // After kLocked, GetLastError() says why.
    Entry Open(const std::wstring& name, const FileKey& key, bool isNew, win::UniqueHandle& out,
               const FileKey* inPlace = nullptr) const {
        FileId id;
        const Entry found = OpenEntry(folder_, name, retry_, out, id, isNew ? READ_CONTROL : 0);
        if (found == Entry::kRefused) {
            steps_.LeaveRefused(name, GetLastError());
        }
        if (found != Entry::kFile) {
            return found;
        }
        const auto is = [&](const FileKey& k) { return id == FileId{volume_, k.index, k.size}; };
        if (!is(key)) {
            out.reset();
            if (inPlace == nullptr || !is(*inPlace)) {
                steps_.Leave(name, LeftAlone::kOtherFile);
            }
            return Entry::kRefused;
        }
        if (isNew && !IsOurs(owners_, out.get(), name, steps_)) {
            out.reset();
            return Entry::kRefused;
        }
        return Entry::kFile;
    }

    std::wstring Path(const std::wstring& name) const { return JoinPath(folder_.path, name); }

  private:
    const InstallFolder& folder_;
    DWORD volume_;
    const RetryPolicy& retry_;
    const ours::FileOwners& owners_;
    Steps& steps_;
};

// One payload of an undecided commit, as the undo finds it.
struct Leftover {
    win::UniqueHandle placed;  // the new file, under the payload name
    win::UniqueHandle staged;  // the new file, still under its staging name, unmarked
    win::UniqueHandle backup;  // the earlier file, under its backup name
    bool nameTaken = false;    // anything else holds the payload name
};

// New files out, earlier files back. Everything is opened first, so a locked file stops the
// undo before it has touched anything.
Outcome Undo(const Folder& folder, const CommitRecord& record, Steps& steps) {
    std::vector<Leftover> found(record.entries.size());
    const auto locked = [&steps](const std::wstring& name) {
        const DWORD error = GetLastError();
        steps.Failed(FailedStep::kOpenToUndo, name, error);
        return Outcome{FailedStep::kOpenToUndo, name, error};
    };
    for (std::size_t i = 0; i < found.size(); ++i) {
        const CommitEntry& e = record.entries[i];
        Leftover& f = found[i];
        const Entry atName = folder.Open(e.name, e.staged, true, f.placed,
                                         e.backupName.empty() ? nullptr : &e.earlier);
        if (atName == Entry::kLocked) {
            return locked(e.name);
        }
        if (folder.Open(e.stagedName, e.staged, true, f.staged) == Entry::kLocked) {
            return locked(e.stagedName);
        }
        if (!e.backupName.empty() &&
            folder.Open(e.backupName, e.earlier, false, f.backup) == Entry::kLocked) {
            return locked(e.backupName);
        }
        f.nameTaken = atName == Entry::kRefused;
    }
    Outcome failed;
    const auto fail = [&](FailedStep step, const std::wstring& name) {
        const DWORD error = GetLastError();
        steps.Failed(step, name, error);
        KeepFirst(failed, step, name, error);
    };
    for (std::size_t i = 0; i < found.size(); ++i) {
        const CommitEntry& e = record.entries[i];
        Leftover& f = found[i];
        if (f.placed.valid()) {
            // Off the payload name first: a reader that shares deletion would keep a deleted
            // file's name taken until it lets go.
            ours::RenameByHandle(f.placed.get(), folder.Path(e.stagedName));
            if (DeleteEntry(f.placed.get())) {
                steps.Did(RecoveryStep::Kind::kTakenOut, e.name);
            } else {
                fail(FailedStep::kTakeOut, e.name);
            }
            f.placed.reset();
        }
        if (f.staged.valid()) {
            if (DeleteEntry(f.staged.get())) {
                steps.Did(RecoveryStep::Kind::kTakenOut, e.stagedName);
            } else {
                fail(FailedStep::kTakeOut, e.stagedName);
            }
            f.staged.reset();
        }
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        const CommitEntry& e = record.entries[i];
        Leftover& f = found[i];
        if (!f.backup.valid()) {
            continue;
        }
        // A payload name that another file has taken since keeps it; the earlier file then
        // stays under its backup name, the user's to keep.
        if (f.nameTaken) {
            steps.Leave(e.backupName, LeftAlone::kNameTaken);
            continue;
        }
        if (ours::RenameByHandle(f.backup.get(), folder.Path(e.name))) {
            steps.Did(RecoveryStep::Kind::kPutBack, e.name, e.backupName);
        } else {
            fail(FailedStep::kPutBack, e.name);
        }
    }
    return failed;
}

// The earlier files that the decided commit moved aside, deleted. False when one of them cannot
// be deleted yet.
bool Finish(const Folder& folder, const CommitRecord& record, Steps& steps) {
    bool whole = true;
    for (const CommitEntry& e : record.entries) {
        if (e.backupName.empty()) {
            continue;
        }
        win::UniqueHandle backup;
        const Entry found = folder.Open(e.backupName, e.earlier, false, backup);
        if (found == Entry::kFile && DeleteEntry(backup.get())) {
            steps.Did(RecoveryStep::Kind::kDeleted, e.backupName);
        } else if (found == Entry::kFile || found == Entry::kLocked) {
            steps.Failed(FailedStep::kDeleteEarlier, e.backupName, GetLastError());
            whole = false;
        }
    }
    return whole;
}

}  // namespace

Recovery RecoverInterruptedCommits(const InstallFolder& folder,
                                   const std::vector<std::wstring>& names,
                                   const RetryPolicy& retry) {
    return RecoverInterruptedCommits(folder, names, retry, ours::FileOwners());
}

Recovery RecoverInterruptedCommits(const InstallFolder& folder,
                                   const std::vector<std::wstring>& names, const RetryPolicy& retry,
                                   const ours::FileOwners& owners) {
    Recovery result;
    if (names.empty()) {
        return result;
    }
    // Settled whole, as a commit is: the process does not end under it half way.
    const ours::StagingSection section;
    if (!section.open()) {
        result.outcome = {FailedStep::kStagingClosed, {}, ERROR_SUCCESS};
        return result;
    }
    Steps steps(result.steps);
    Outcome& failed = result.outcome;
    for (const std::wstring& name : JournalNamesIn(folder.path, names.front())) {
        const JournalName tag = *ParseJournalName(name, names.front());
        steps.Journal(name, tag);
        const std::optional<CommitRecord> seen =
            PeekRecord(folder, name, tag, names, owners, steps);
        if (!seen) {
            continue;
        }
        if (!HasEnded(seen->owner)) {
            steps.Leave(name, LeftAlone::kStillRunning);
            continue;
        }
        win::UniqueHandle journal;
        FileId id;
        const Entry at = OpenEntry(folder, name, retry, journal, id, GENERIC_READ | READ_CONTROL);
        if (at == Entry::kLocked) {
            const DWORD error = GetLastError();
            if (tag.decided) {
                steps.Leave(name, LeftAlone::kHeld, error);
            } else {
                steps.Failed(FailedStep::kOpenJournal, name, error);
                KeepFirst(failed, FailedStep::kOpenJournal, name, error);
            }
            continue;
        }
        if (at == Entry::kRefused) {
            steps.LeaveRefused(name, GetLastError());
        }
        if (at != Entry::kFile) {
            continue;
        }
        // The file held now is the one acted on and deleted: it too must be ours, and say what
        // was read.
        if (!IsOurs(owners, journal.get(), name, steps)) {
            continue;
        }
        if (ReadRecord(journal.get(), names) != seen) {
            steps.Leave(name, LeftAlone::kNotAJournal);
            continue;
        }
        const Folder files(folder, *seen, retry, owners, steps);
        if (tag.decided) {
            // One that cannot be finished yet is left for a later run; the install may go on.
            if (!Finish(files, *seen, steps)) {
                steps.Leave(name, LeftAlone::kUnfinished);
                continue;
            }
        } else {
            const Outcome undone = Undo(files, *seen, steps);
            if (!undone.ok()) {
                KeepFirst(failed, undone.step, undone.file, undone.error);
                continue;
            }
        }
        if (DeleteEntry(journal.get())) {
            steps.Settled(name, tag.decided);
        } else {
            steps.Failed(FailedStep::kDeleteJournal, name, GetLastError());
        }
    }
    return result;
}

}  // namespace commit
