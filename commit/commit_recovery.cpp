#include "commit/commit_recovery.h"

#include <optional>

#include "commit/commit_journal.h"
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

// The record under `path`, read as a running owner lets anyone (it shares reading only).
std::optional<CommitRecord> PeekRecord(const std::wstring& path,
                                       const std::vector<std::wstring>& names) {
    const win::UniqueHandle file(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return file.valid() ? ReadRecord(file.get(), names) : std::nullopt;
}

// What the commit's folder holds under its names, as the settling sees it.
class Folder {
  public:
    Folder(const InstallFolder& folder, const CommitRecord& record, const RetryPolicy& retry)
        : folder_(folder), volume_(record.volume), retry_(retry) {}

    // kFile (held in `out`) only when `name` holds the very file `key`; kRefused when it holds
    // anything else. After kLocked, GetLastError() says why.
    Entry Open(const std::wstring& name, const FileKey& key, win::UniqueHandle& out) const {
        FileId id;
        const Entry found = OpenEntry(folder_, name, retry_, out, id);
        if (found == Entry::kFile && !(id == FileId{volume_, key.index, key.size})) {
            out.reset();
            return Entry::kRefused;
        }
        return found;
    }

    std::wstring Path(const std::wstring& name) const { return JoinPath(folder_.path, name); }

  private:
    const InstallFolder& folder_;
    DWORD volume_;
    const RetryPolicy& retry_;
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
Outcome Undo(const Folder& folder, const CommitRecord& record) {
    std::vector<Leftover> found(record.entries.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const CommitEntry& e = record.entries[i];
        Leftover& f = found[i];
        const Entry atName = folder.Open(e.name, e.staged, f.placed);
        if (atName == Entry::kLocked) {
            return {FailedStep::kOpenToUndo, e.name, GetLastError()};
        }
        if (folder.Open(e.stagedName, e.staged, f.staged) == Entry::kLocked) {
            return {FailedStep::kOpenToUndo, e.stagedName, GetLastError()};
        }
        if (!e.backupName.empty() &&
            folder.Open(e.backupName, e.earlier, f.backup) == Entry::kLocked) {
            return {FailedStep::kOpenToUndo, e.backupName, GetLastError()};
        }
        f.nameTaken = atName == Entry::kRefused;
    }
    Outcome failed;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const CommitEntry& e = record.entries[i];
        Leftover& f = found[i];
        if (f.placed.valid()) {
            // Off the payload name first: a reader that shares deletion would keep a deleted
            // file's name taken until it lets go.
            ours::RenameByHandle(f.placed.get(), folder.Path(e.stagedName));
            if (!DeleteEntry(f.placed.get())) {
                KeepFirst(failed, FailedStep::kTakeOut, e.name, GetLastError());
            }
            f.placed.reset();
        }
        if (f.staged.valid()) {
            if (!DeleteEntry(f.staged.get())) {
                KeepFirst(failed, FailedStep::kTakeOut, e.stagedName, GetLastError());
            }
            f.staged.reset();
        }
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        const CommitEntry& e = record.entries[i];
        Leftover& f = found[i];
        // A payload name that another file has taken since keeps it; the earlier file then
        // stays under its backup name, the user's to keep.
        if (!f.backup.valid() || f.nameTaken) {
            continue;
        }
        const std::wstring payloadPath = folder.Path(e.name);
        if (!ours::RenameByHandle(f.backup.get(), payloadPath)) {
            KeepFirst(failed, FailedStep::kPutBack, e.name, GetLastError());
        }
    }
    return failed;
}

// The earlier files that the decided commit moved aside, deleted.
bool Finish(const Folder& folder, const CommitRecord& record) {
    bool whole = true;
    for (const CommitEntry& e : record.entries) {
        if (e.backupName.empty()) {
            continue;
        }
        win::UniqueHandle backup;
        const Entry found = folder.Open(e.backupName, e.earlier, backup);
        if (found == Entry::kFile) {
            whole = DeleteEntry(backup.get()) && whole;
        } else if (found == Entry::kLocked) {
            whole = false;
        }
    }
    return whole;
}

}  // namespace

Outcome RecoverInterruptedCommits(const InstallFolder& folder,
                                  const std::vector<std::wstring>& names,
                                  const RetryPolicy& retry) {
    if (names.empty()) {
        return {};
    }
    // Settled whole, as a commit is: the process does not end under it half way.
    const ours::StagingSection section;
    if (!section.open()) {
        return {FailedStep::kStagingClosed, {}, ERROR_SUCCESS};
    }
    Outcome failed;
    for (const std::wstring& name : JournalNamesIn(folder.path, names.front())) {
        const JournalName journalName = *ParseJournalName(name, names.front());
        const std::optional<CommitRecord> seen = PeekRecord(JoinPath(folder.path, name), names);
        if (!seen || seen->owner.pid != journalName.pid || !HasEnded(seen->owner)) {
            continue;  // not a journal of ours, or its commit may still be under way
        }
        win::UniqueHandle journal;
        FileId id;
        const Entry at = OpenEntry(folder, name, retry, journal, id, GENERIC_READ);
        if (at == Entry::kLocked && !journalName.decided) {
            KeepFirst(failed, FailedStep::kOpenJournal, name, GetLastError());
        }
        if (at != Entry::kFile || ReadRecord(journal.get(), names) != seen) {
            continue;
        }
        const Folder files(folder, *seen, retry);
        if (journalName.decided) {
            // One that cannot be finished yet is left for a later run; the install may go on.
            if (Finish(files, *seen)) {
                DeleteEntry(journal.get());
            }
            continue;
        }
        const Outcome undone = Undo(files, *seen);
        if (undone.ok()) {
            DeleteEntry(journal.get());
        } else if (failed.ok()) {
            failed = undone;
        }
    }
    return failed;
}

}  // namespace commit
