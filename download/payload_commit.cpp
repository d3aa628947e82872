#include "download/payload_commit.h"

#include "download/fetch.h"

namespace {

// Refusals that may pass: another process holds the file for a moment.
bool MayPass(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_LOCK_VIOLATION;
}

template <typename Op>
bool WithRetry(const RetryPolicy& retry, Op op) {
    for (int attempt = 1;; ++attempt) {
        if (op()) {
            return true;
        }
        if (attempt >= retry.attempts || !MayPass(GetLastError())) {
            return false;
        }
        Sleep(retry.delayMs);
    }
}

bool Move(const std::wstring& from, const std::wstring& to, const RetryPolicy& retry) {
    return WithRetry(retry, [&] {
        return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    });
}

// True when the file is gone afterwards, including when it was never there.
bool Remove(const std::wstring& path, const RetryPolicy& retry) {
    return WithRetry(retry, [&] {
        if (DeleteFileW(path.c_str())) {
            return true;
        }
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    });
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

struct Entry {
    std::wstring final;
    std::wstring staged;
    std::wstring backup;
    bool backedUp = false;  // the earlier file now waits under `backup`
    bool placed = false;    // the staged file now holds the final name
};

// Undoes whatever of the commit happened, last step first.
void RollBack(std::vector<Entry>& entries, const RetryPolicy& retry) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->backedUp) {
            // Replaces the new file, if it was placed, in one step.
            Move(it->backup, it->final, retry);
        } else if (it->placed) {
            Remove(it->final, retry);
        }
        Remove(it->staged, retry);
    }
}

}  // namespace

std::wstring StagingPath(const std::wstring& folder, const std::wstring& name) {
    return JoinPath(folder, name + kStagingSuffix);
}

std::wstring BackupPath(const std::wstring& folder, const std::wstring& name) {
    return JoinPath(folder, name + kBackupSuffix);
}

bool CommitPayloads(const std::wstring& folder, const std::vector<std::wstring>& names,
                    const RetryPolicy& retry) {
    std::vector<Entry> entries;
    entries.reserve(names.size());
    for (const std::wstring& name : names) {
        entries.push_back(
            {JoinPath(folder, name), StagingPath(folder, name), BackupPath(folder, name)});
    }
    for (const Entry& e : entries) {
        if (!IsFile(e.staged)) {
            RollBack(entries, retry);
            return false;
        }
    }
    // A folder under a payload name is not ours to move: the move onto it fails below and
    // the commit is undone.
    for (Entry& e : entries) {
        if (IsFile(e.final)) {
            if (!Move(e.final, e.backup, retry)) {
                RollBack(entries, retry);
                return false;
            }
            e.backedUp = true;
        }
    }
    for (Entry& e : entries) {
        if (!Move(e.staged, e.final, retry)) {
            RollBack(entries, retry);
            return false;
        }
        e.placed = true;
    }
    // The install stands; a backup that cannot be removed now is only a stray file.
    for (const Entry& e : entries) {
        if (e.backedUp) {
            Remove(e.backup, retry);
        }
    }
    return true;
}

bool DiscardPayloads(const std::wstring& folder, const std::vector<std::wstring>& names,
                     const RetryPolicy& retry) {
    bool allGone = true;
    for (const std::wstring& name : names) {
        allGone = Remove(StagingPath(folder, name), retry) && allGone;
    }
    return allGone;
}
