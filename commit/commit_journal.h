// The durable record of a commit under way: written and flushed before the commit's first
// rename, so the next run can settle a commit that a kill, a crash or a power cut cut short.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/scoped_win.h"

namespace commit {

// A process as no later process with the same id can pass for it: its id and creation time.
struct ProcessStamp {
    DWORD pid = 0;
    ULONGLONG created = 0;  // FILETIME units
    bool operator==(const ProcessStamp&) const = default;
};
ProcessStamp ThisProcess();

// True only when the process `stamp` names has certainly ended: no process has its id, the one
// that has it was created at another time, or it has exited. One we may not ask counts as
// running.
bool HasEnded(const ProcessStamp& stamp);

// A file's identity on the record's volume: FileId's index and size.
struct FileKey {
    ULONGLONG index = 0;
    ULONGLONG size = 0;
    bool operator==(const FileKey&) const = default;
};

// One payload of the commit: its staged file, and where its earlier file goes aside.
struct CommitEntry {
    std::wstring name;
    std::wstring stagedName;
    FileKey staged;
    std::wstring backupName;  // empty: there was no earlier file
    FileKey earlier;
    bool operator==(const CommitEntry&) const = default;
};

struct CommitRecord {
    ProcessStamp owner;
    DWORD volume = 0;
    std::vector<CommitEntry> entries;
    bool operator==(const CommitRecord&) const = default;
};

// The record as text: one line per field, entries as
// "file|name|staged name|index|size|backup name|index|size" (no backup: the last three empty),
// closed by "end" so a record cut short is never taken for a whole one. '|' cannot occur in
// a file name.
std::wstring FormatRecord(const CommitRecord& record);

// The record `text` holds, only when it is whole and all its names are ours to touch: each
// entry a distinct name of `names`, its staged and backup names the owner's StagingName and
// BackupName forms of that name. Anything else is nobody's record we may act on.
std::optional<CommitRecord> ParseRecord(std::wstring_view text,
                                        const std::vector<std::wstring>& names);

// The journal's names beside the payloads: "<stem>.<pid>-<n>.commit" while the commit is
// undecided, "<stem>.<pid>-<n>.done" once every new file stands.
inline constexpr wchar_t kUndecidedSuffix[] = L".commit";
inline constexpr wchar_t kDecidedSuffix[] = L".done";

// The journal of this process's commit under way.
class CommitJournal {
  public:
    CommitJournal() = default;

    // Writes `record` in `folder` under a fresh name of `stem` whose decided name is free too,
    // writable by this process's owners alone (ours::FileOwners), and flushes it; until then it
    // is marked to go, so a kill leaves no half-written journal.
    // Not valid when that cannot be done: then name() is the last name it tried and error()
    // why it failed.
    static CommitJournal Write(const std::wstring& folder, const std::wstring& stem,
                               const CommitRecord& record);

    bool valid() const { return file_.valid(); }
    // Its undecided name in the folder.
    const std::wstring& name() const { return name_; }
    DWORD error() const { return error_; }

    // The commit's point of no return: from here the next run finishes it instead of undoing
    // it. False (still undecided), with the reason in GetLastError(), when the rename fails.
    bool MarkDecided();

    // Deletes the journal: the commit left nothing to settle. Without this, closing (or the
    // process's end) leaves it for the next run.
    void Remove();

  private:
    CommitJournal(win::UniqueHandle file, std::wstring name, std::wstring decidedPath, DWORD error)
        : file_(std::move(file)),
          name_(std::move(name)),
          decidedPath_(std::move(decidedPath)),
          error_(error) {}

    win::UniqueHandle file_;
    std::wstring name_;
    std::wstring decidedPath_;
    DWORD error_ = 0;
};

}  // namespace commit
