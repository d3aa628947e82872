#include "download/payload_commit.h"

#include "download/fetch.h"

namespace {

template <typename Op>
bool WithRetry(const RetryPolicy& retry, Op op) {
    for (int attempt = 1;; ++attempt) {
        if (op()) {
            return true;
        }
        if (attempt >= retry.attempts || !IsPassingLock(GetLastError())) {
            return false;
        }
        Sleep(retry.delayMs);
    }
}

// An earlier file under a payload name, held from the moment it is found until the commit
// has decided its fate.
struct Earlier {
    win::UniqueHandle file;
    std::wstring finalPath;
    bool movedAside = false;
};

enum class Found { kNothing, kFile, kRefused };

// Opens what lies at `path` for moving: nothing there, a file (held in `out`), or something
// that is not ours to move (a folder, or a file that stays locked).
Found OpenEarlier(const std::wstring& path, const RetryPolicy& retry, Earlier& out) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? Found::kNothing : Found::kRefused;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Found::kRefused;
    }
    const bool opened = WithRetry(retry, [&] {
        // A link is moved as the link, never followed to its target.
        out.file.reset(CreateFileW(path.c_str(),
                                   DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        return out.file.valid();
    });
    if (!opened) {
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Found::kNothing : Found::kRefused;
    }
    out.finalPath = path;
    return Found::kFile;
}

// Renames the held file to the first free BackupName beside it.
bool MoveAside(Earlier& e, const std::wstring& folder, const std::wstring& name,
               const RetryPolicy& retry) {
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::wstring backup = JoinPath(folder, BackupName(name, attempt));
        if (WithRetry(retry, [&] { return RenameByHandle(e.file.get(), backup); })) {
            e.movedAside = true;
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            return false;
        }
    }
    return false;
}

// Deletes a file moved aside once the install stands, read-only or not.
void DeleteEarlier(Earlier& e) {
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(e.file.get(), FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        // Zero times mean "unchanged"; zero attributes would too, hence NORMAL.
        FILE_BASIC_INFO writable{};
        writable.FileAttributes = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
        if (writable.FileAttributes == 0) {
            writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        }
        SetFileInformationByHandle(e.file.get(), FileBasicInfo, &writable, sizeof writable);
    }
    SetDeleteOnClose(e.file.get(), true);
    e.file.reset();
}

// Undoes the commit, last step first: new files out, earlier files back.
void RollBack(std::vector<StagedFile>& staged, std::size_t placed, std::vector<Earlier>& earlier,
              const RetryPolicy& retry) {
    for (std::size_t i = placed; i-- > 0;) {
        staged[i].Discard();
    }
    for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
        if (it->movedAside) {
            WithRetry(retry, [&] { return RenameByHandle(it->file.get(), it->finalPath); });
        }
    }
}

}  // namespace

bool CommitPayloads(const std::wstring& folder, const std::vector<std::wstring>& names,
                    std::vector<StagedFile>& staged, const RetryPolicy& retry) {
    // The whole commit, or none of it: the process does not end under it half way.
    const StagingSection section;
    if (!section.open() || names.size() != staged.size()) {
        return false;
    }
    std::vector<Earlier> earlier(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::wstring finalPath = JoinPath(folder, names[i]);
        const Found found = OpenEarlier(finalPath, retry, earlier[i]);
        if (found == Found::kRefused ||
            (found == Found::kFile && !MoveAside(earlier[i], folder, names[i], retry))) {
            RollBack(staged, 0, earlier, retry);
            return false;
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::wstring finalPath = JoinPath(folder, names[i]);
        if (!WithRetry(retry, [&] { return staged[i].Publish(finalPath); })) {
            RollBack(staged, i, earlier, retry);
            return false;
        }
    }
    // The install stands; an earlier file that cannot be deleted now (a running program) stays
    // only under its backup name.
    for (Earlier& e : earlier) {
        if (e.movedAside) {
            DeleteEarlier(e);
        }
    }
    return true;
}
