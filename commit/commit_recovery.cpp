#include "commit/commit_recovery.h"

#include <cwchar>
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
std::optional<JournalName> ParseJournalName(const std::wstring& name, const std::wstring& stem) {
    for (const bool decided : {false, true}) {
        const wchar_t* suffix = decided ? kDecidedSuffix : kUndecidedSuffix;
        unsigned long pid = 0;
        unsigned attempt = 0;
        if (name.size() > stem.size() + 1 && name.compare(0, stem.size() + 1, stem + L".") == 0 &&
            std::swscanf(name.c_str() + stem.size() + 1, L"%lx-%u", &pid, &attempt) == 2 &&
            attempt < ours::kNameAttempts && ours::TaggedName(stem, pid, attempt, suffix) == name) {
            return JournalName{static_cast<DWORD>(pid), decided};
        }
    }
    return std::nullopt;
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
    Folder(const std::wstring& folder, const CommitRecord& record, const RetryPolicy& retry)
        : folder_(folder),
          resolved_(ResolvedFolder(folder)),
          volume_(record.volume),
          retry_(retry) {}

    // kFile (held in `out`) only when `name` holds the very file `key`; kRefused when it holds
    // anything else.
    Entry Open(const std::wstring& name, const FileKey& key, win::UniqueHandle& out) const {
        FileId id;
        const Entry found = OpenEntry(folder_, resolved_, name, retry_, out, id);
        if (found == Entry::kFile && !(id == FileId{volume_, key.index, key.size})) {
            out.reset();
            return Entry::kRefused;
        }
        return found;
    }

    std::wstring Path(const std::wstring& name) const { return JoinPath(folder_, name); }

  private:
    const std::wstring& folder_;
    std::wstring resolved_;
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
bool Undo(const Folder& folder, const CommitRecord& record) {
    std::vector<Leftover> found(record.entries.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const CommitEntry& e = record.entries[i];
        Leftover& f = found[i];
        const Entry atName = folder.Open(e.name, e.staged, f.placed);
        const Entry atStaged = folder.Open(e.stagedName, e.staged, f.staged);
        const Entry atBackup =
            e.backupName.empty() ? Entry::kNothing : folder.Open(e.backupName, e.earlier, f.backup);
        if (atName == Entry::kLocked || atStaged == Entry::kLocked || atBackup == Entry::kLocked) {
            return false;
        }
        f.nameTaken = atName == Entry::kRefused;
    }
    bool whole = true;
    for (std::size_t i = 0; i < found.size(); ++i) {
        Leftover& f = found[i];
        if (f.placed.valid()) {
            // Off the payload name first: a reader that shares deletion would keep a deleted
            // file's name taken until it lets go.
            ours::RenameByHandle(f.placed.get(), folder.Path(record.entries[i].stagedName));
            whole = DeleteEntry(f.placed.get()) && whole;
            f.placed.reset();
        }
        if (f.staged.valid()) {
            whole = DeleteEntry(f.staged.get()) && whole;
            f.staged.reset();
        }
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        Leftover& f = found[i];
        // A payload name that another file has taken since keeps it; the earlier file then
        // stays under its backup name, the user's to keep.
        if (f.backup.valid() && !f.nameTaken &&
            !ours::RenameByHandle(f.backup.get(), folder.Path(record.entries[i].name))) {
            whole = false;
        }
    }
    return whole;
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

bool RecoverInterruptedCommits(const std::wstring& folder, const std::vector<std::wstring>& names,
                               const RetryPolicy& retry) {
    if (names.empty()) {
        return true;
    }
    // Settled whole, as a commit is: the process does not end under it half way.
    const ours::StagingSection section;
    if (!section.open()) {
        return false;
    }
    const std::wstring resolved = ResolvedFolder(folder);
    bool undone = true;
    for (const std::wstring& name : JournalNamesIn(folder, names.front())) {
        const JournalName journalName = *ParseJournalName(name, names.front());
        const std::optional<CommitRecord> seen = PeekRecord(JoinPath(folder, name), names);
        if (!seen || seen->owner.pid != journalName.pid || !HasEnded(seen->owner)) {
            continue;  // not a journal of ours, or its commit may still be under way
        }
        win::UniqueHandle journal;
        FileId id;
        const Entry at = OpenEntry(folder, resolved, name, retry, journal, id, GENERIC_READ);
        if (at != Entry::kFile || ReadRecord(journal.get(), names) != seen) {
            undone = undone && (journalName.decided || at != Entry::kLocked);
            continue;
        }
        const Folder files(folder, *seen, retry);
        const bool settled = journalName.decided ? Finish(files, *seen) : Undo(files, *seen);
        if (settled) {
            DeleteEntry(journal.get());
        } else if (!journalName.decided) {
            undone = false;
        }
    }
    return undone;
}

}  // namespace commit
