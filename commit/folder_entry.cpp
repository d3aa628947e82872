#include "commit/folder_entry.h"

#include "win32/path_text.h"

namespace commit {

namespace {

std::wstring ResolvedPathOf(HANDLE file) {
    std::wstring path(MAX_PATH, L'\0');
    for (int tries = 0; tries < 2; ++tries) {
        const DWORD n =
            GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n);  // too small: n counts the terminator too
    }
    return {};
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Refuses a name: whatever was opened under it is let go, and GetLastError() says why (0: no
// call failed, the name holds what we leave alone).
Entry Refuse(win::UniqueHandle& file, DWORD error) {
    file.reset();
    SetLastError(error);
    return Entry::kRefused;
}

bool SetAttributes(HANDLE file, DWORD attributes) {
    // Zero times mean "unchanged"; zero attributes would too, hence NORMAL.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

}  // namespace

bool IdOf(HANDLE file, FileId& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        return false;
    }
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

InstallFolder InstallFolderAt(std::wstring fullPath) {
    if (fullPath.empty()) {
        return {};
    }
    const win::UniqueHandle dir(CreateFileW(fullPath.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                            nullptr));
    std::wstring resolved = dir.valid() ? ResolvedPathOf(dir.get()) : std::wstring();
    return {std::move(fullPath), std::move(resolved)};
}

Entry OpenEntry(const InstallFolder& folder, const std::wstring& name, const RetryPolicy& retry,
                win::UniqueHandle& out, FileId& id, DWORD moreAccess) {
    out.reset();
    const std::wstring path = JoinPath(folder.path, name);
    win::UniqueHandle file;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? Entry::kNothing : Refuse(file, error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Refuse(file, ERROR_SUCCESS);
    }
    const bool opened = WithRetry(retry, [&] {
        // A link is opened as the link, never followed to its target (on Windows).
        file.reset(CreateFileW(path.c_str(),
                               DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | moreAccess,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        return file.valid();
    });
    if (!opened) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return Entry::kNothing;
        }
        return ours::IsPassingLock(error) ? Entry::kLocked : Refuse(file, error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info) || !IdOf(file.get(), id)) {
        return Refuse(file, GetLastError());
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Refuse(file, ERROR_SUCCESS);
    }
    // What was opened must be the name itself: Wine opens a symbolic link's target whatever
    // the flags, and a rename or delete through that handle would then act on the target.
    if (!folder.resolved.empty()) {
        const std::wstring resolved = ResolvedPathOf(file.get());
        if (resolved.empty()) {
            return Refuse(file, GetLastError());
        }
        if (!SameName(resolved, JoinPath(folder.resolved, name))) {
            return Refuse(file, ERROR_SUCCESS);
        }
    }
    out = std::move(file);
    return Entry::kFile;
}

bool DeleteEntry(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        return false;
    }
    const DWORD attributes = info.dwFileAttributes;
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    // A read-only file refuses the mark.
    if (readOnly && !SetAttributes(file, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        return false;
    }
    const bool marked = ours::SetDeleteOnClose(file, true);
    const DWORD error = GetLastError();
    // Only the file's other names still need the attribute; a file with none goes anyway.
    if (readOnly && (!marked || info.nNumberOfLinks > 1)) {
        SetAttributes(file, attributes);
    }
    if (!marked) {
        SetLastError(error);  // why the mark failed, not how the attribute went back
    }
    return marked;
}

}  // namespace commit
