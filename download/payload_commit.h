// Staging of payload files: each is downloaded under a temporary name beside its final one,
// and all of them take their final names together, or none does.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Suffix of a payload while it is downloaded and checked ("tovek.exe.part").
inline constexpr wchar_t kStagingSuffix[] = L".part";
// Suffix under which an earlier file of a payload's name waits during a commit.
inline constexpr wchar_t kBackupSuffix[] = L".old";

// Virus scanners briefly lock freshly written files, so a refused move is tried again.
struct RetryPolicy {
    int attempts;
    DWORD delayMs;
};
inline constexpr int kMoveAttempts = 7;
inline constexpr DWORD kMoveRetryDelayMs = 500;  // 7 tries span 3 s
inline constexpr RetryPolicy kDefaultRetry{kMoveAttempts, kMoveRetryDelayMs};

// Where the payload `name` is downloaded to inside `folder` (the folder is joined as for the
// final path: one backslash, none added after a trailing one).
std::wstring StagingPath(const std::wstring& folder, const std::wstring& name);
std::wstring BackupPath(const std::wstring& folder, const std::wstring& name);

// Gives every staged file in `folder` its final name. `names` are distinct payload names whose
// staged files all exist. Earlier files under those names are first moved aside, then each
// staged file is moved to its final name (replacing), each move retried per `retry`.
// True on success: the earlier files are deleted. False when any step fails for good: then
// the folder holds under the payload names exactly what it held before, and neither staged
// nor backup files remain (as far as the system lets them be removed).
bool CommitPayloads(const std::wstring& folder, const std::vector<std::wstring>& names,
                    const RetryPolicy& retry = kDefaultRetry);

// Removes the staged files of `names` after a failed install. True when none remains.
bool DiscardPayloads(const std::wstring& folder, const std::vector<std::wstring>& names,
                     const RetryPolicy& retry = kDefaultRetry);
