// One name in the install folder, opened as the name it is, with the identity of its file:
// what the commit and its recovery move and delete, and nothing through a link.
#pragma once

#include <windows.h>

#include <string>

#include "ours/own_files.h"
#include "win32/scoped_win.h"

namespace commit {

// Virus scanners briefly hold freshly written files, so a step refused by a sharing or lock
// violation is tried again; any other refusal is final at once.
struct RetryPolicy {
    int attempts;
    DWORD delayMs;
};
inline constexpr int kMoveAttempts = 7;
inline constexpr DWORD kMoveRetryDelayMs = 500;  // 7 tries span 3 s
inline constexpr RetryPolicy kDefaultRetry{kMoveAttempts, kMoveRetryDelayMs};

// Runs `op` until it succeeds, or fails for good, or the attempts run out.
template <typename Op>
bool WithRetry(const RetryPolicy& retry, Op op) {
    for (int attempt = 1;; ++attempt) {
        if (op()) {
            return true;
        }
        if (attempt >= retry.attempts || !ours::IsPassingLock(GetLastError())) {
            return false;
        }
        Sleep(retry.delayMs);
    }
}

// Which file a name holds: its volume, its index there, and its size. The index alone would
// do on NTFS, whose indexes carry a sequence number; under Wine it is the Linux inode number,
// which the next new file may get as soon as the last one is deleted.
struct FileId {
    DWORD volume = 0;
    ULONGLONG index = 0;
    ULONGLONG size = 0;
    bool operator==(const FileId&) const = default;
};
bool IdOf(HANDLE file, FileId& id);

// The install folder as the commit and its recovery act in it, found once for an install.
struct InstallFolder {
    std::wstring path;  // a full path
    // `path` as the file system resolves it (links on the way followed), "\\?\" form: what the
    // resolved path of a file opened in it must begin with. Empty when it cannot be read; then
    // only FILE_FLAG_OPEN_REPARSE_POINT keeps links unfollowed, as it does on Windows.
    std::wstring resolved;
};

// The folder `fullPath` (a full path, as GetFullPathNameW gives it), resolved now. Both empty
// when `fullPath` is.
InstallFolder InstallFolderAt(std::wstring fullPath);

enum class Entry { kNothing, kFile, kLocked, kRefused };

// Opens `folder`\`name` for renaming and deleting (and `moreAccess`), sharing everything,
// never following a link: nothing there; a file, held in `out` with its identity; a file still
// locked by another program after `retry`; or a name we leave alone: a folder, anything else
// we cannot open, or a file whose resolved path is not the folder's resolved path + `name`,
// which is what a link is under Wine, where it is followed whatever the flags. After kLocked
// and kRefused, GetLastError() is the failing call's error, or 0 when no call failed (a
// folder, a link).
Entry OpenEntry(const InstallFolder& folder, const std::wstring& name, const RetryPolicy& retry,
                win::UniqueHandle& out, FileId& id, DWORD moreAccess = 0);

// Marks the file behind `file` (opened by OpenEntry) to go when its handle closes, read-only or
// not. The read-only attribute belongs to the file, not to the name: it is cleared only for as
// long as the mark takes and then put back, so a file with other names (hard links) keeps it.
// False, with the reason in GetLastError(), when the file cannot be marked.
bool DeleteEntry(HANDLE file);

}  // namespace commit
