// Publishing staged payloads: all of them take their names together, or none does.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "download/staged_file.h"

// Virus scanners briefly hold freshly written files, so a step refused by a sharing or lock
// violation is tried again; any other refusal is final at once.
struct RetryPolicy {
    int attempts;
    DWORD delayMs;
};
inline constexpr int kMoveAttempts = 7;
inline constexpr DWORD kMoveRetryDelayMs = 500;  // 7 tries span 3 s
inline constexpr RetryPolicy kDefaultRetry{kMoveAttempts, kMoveRetryDelayMs};

// Gives each `staged[i]` (a verified download) the name `folder`\`names[i]`. `folder` is a
// full path; the names are distinct. Earlier files under those names are first moved aside
// under fresh BackupNames (read-only ones too), then each staged file is renamed into place
// through its handle, never over anything.
// True on success: the earlier files are deleted. False when any step fails for good: then
// every step taken is undone last first, the folder holds under the payload names exactly
// what it held before, and no staged file remains. A folder under a payload name fails the
// commit at once, and so does a commit after CloseStaging; CloseStaging waits for one under way.
// Nothing but the payload names and our own fresh names is touched.
bool CommitPayloads(const std::wstring& folder, const std::vector<std::wstring>& names,
                    std::vector<StagedFile>& staged, const RetryPolicy& retry = kDefaultRetry);
