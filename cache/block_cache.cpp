#include "cache/block_cache.h"

#include <shlobj.h>

#include "cache/cache_name.h"
#include "ours/file_owner.h"
#include "ours/own_files.h"
#include "win32/file_write.h"
#include "win32/log_text.h"
#include "win32/path_text.h"
#include "win32/utf8.h"

namespace cache {

namespace {

constexpr wchar_t kOurFolder[] = L"tovek_install";
constexpr wchar_t kCacheFolder[] = L"cache";
constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL;

std::wstring LocalAppData() {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
    const win::CoTaskMemText owned(path);
    return SUCCEEDED(hr) && path != nullptr ? std::wstring(path) : std::wstring();
}

std::wstring TempFolder() {
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, path);
    return n > 0 && n <= MAX_PATH ? std::wstring(path, n) : std::wstring();
}

bool MadeOrThere(const std::wstring& folder) {
    return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// A plain file: no folder, no link of any kind. A second name for the same file (a hard link
// to one of the user's documents) is a link too: cutting and writing the cache would change the
// document.
bool PlainFile(HANDLE file) {
    constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & kNotPlain) == 0 &&
           info.nNumberOfLinks == 1;
}

std::int64_t SizeOf(HANDLE file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

std::string Quoted(const std::wstring& name) {
    return win::QuotedLogValue(win::Utf8(name), true);
}

}  // namespace

std::wstring CacheFolder(bool make) {
    for (const std::wstring& base : {LocalAppData(), TempFolder()}) {
        if (base.empty()) {
            continue;
        }
        const std::wstring ours = JoinPath(base, kOurFolder);
        const std::wstring folder = JoinPath(ours, kCacheFolder);
        if (!make) {
            if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) {
                return folder;
            }
            continue;
        }
        if (MadeOrThere(ours) && MadeOrThere(folder)) {
            return folder;
        }
    }
    return {};
}

std::vector<std::string> RemoveOtherReleases(const std::wstring& folder,
                                             std::span<const std::wstring> keep) {
    std::vector<std::string> lines;
    if (folder.empty()) {
        return lines;
    }
    WIN32_FIND_DATAW found{};
    const win::UniqueFindHandle search(
        FindFirstFileW(JoinPath(folder, L"*.blocks").c_str(), &found));
    if (!search.valid()) {
        return lines;
    }
    const ours::FileOwners owners;
    do {
        const std::wstring name = found.cFileName;
        if (!IsCacheFileName(name)) {
            continue;
        }
        bool kept = false;
        for (const std::wstring& k : keep) {
            kept = kept || k == name;
        }
        if (kept) {
            continue;
        }
        const win::UniqueHandle file(CreateFileW(JoinPath(folder, name).c_str(),
                                                 DELETE | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        std::wstring owner;
        if (!file.valid()) {
            lines.push_back("cache left-alone " + Quoted(name) +
                            " reason=held-elsewhere error=" + std::to_string(GetLastError()));
        } else if (owners.Of(file.get(), owner) != ours::Owner::kOurs) {
            lines.push_back("cache left-alone " + Quoted(name) +
                            " reason=not-ours owner=" + win::Utf8(owner));
        } else if (!PlainFile(file.get())) {
            lines.push_back("cache left-alone " + Quoted(name) + " reason=not-a-file");
        } else if (ours::SetDeleteOnClose(file.get(), true)) {
            lines.push_back("cache removed " + Quoted(name) + " reason=other-release");
        }
    } while (FindNextFileW(search.get(), &found));
    return lines;
}

void RemoveEmptyFolders(const std::wstring& folder) {
    if (folder.empty() || !RemoveDirectoryW(folder.c_str())) {
        return;
    }
    const std::size_t slash = folder.find_last_of(L"\\/");
    if (slash != std::wstring::npos) {
        RemoveDirectoryW(folder.substr(0, slash).c_str());
    }
}

BlockCache BlockCache::Open(const std::wstring& folder, const std::wstring& name,
                            std::int64_t size) {
    BlockCache cache;
    const ours::FileOwners owners;
    const win::LocalMemory ownersOnly = owners.OwnersOnly();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, ownersOnly.get(), FALSE};
    // No sharing at all while this run holds it; a link under the name is opened as itself.
    win::UniqueHandle file(CreateFileW(JoinPath(folder, name).c_str(), kAccess, 0,
                                       ownersOnly.get() != nullptr ? &attributes : nullptr,
                                       OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        cache.refused_ =
            GetLastError() == ERROR_SHARING_VIOLATION ? Refused::kHeld : Refused::kError;
        return cache;
    }
    if (owners.Of(file.get(), cache.owner_) != ours::Owner::kOurs) {
        cache.refused_ = Refused::kNotOurs;
        return cache;  // closed as it was: nothing of it read, written or deleted
    }
    if (!PlainFile(file.get())) {
        cache.refused_ = Refused::kNotAFile;
        return cache;
    }
    std::int64_t held = SizeOf(file.get());
    if (held > size) {
        LARGE_INTEGER end{};
        end.QuadPart = size;
        if (!SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) {
            cache.refused_ = Refused::kError;
            return cache;
        }
        held = size;
    }
    cache.size_ = held < 0 ? 0 : held;
    cache.limit_ = size;
    cache.file_ = std::move(file);
    return cache;
}

bool BlockCache::Read(std::int64_t offset, char* into, std::size_t len) const {
    if (!file_.valid() || offset < 0 || offset + static_cast<std::int64_t>(len) > size_) {
        return false;
    }
    OVERLAPPED where = win::AtOffset(offset);
    DWORD got = 0;
    return ReadFile(file_.get(), into, static_cast<DWORD>(len), &got, &where) && got == len;
}

bool BlockCache::Store(std::int64_t offset, const char* data, std::size_t len) {
    if (!file_.valid() || offset < 0 || offset + static_cast<std::int64_t>(len) > limit_ ||
        !win::WriteAllAt(file_.get(), offset, data, len) || !FlushFileBuffers(file_.get())) {
        return false;
    }
    size_ = std::max(size_, offset + static_cast<std::int64_t>(len));
    return true;
}

bool BlockCache::Remove() {
    const bool removed = file_.valid() && ours::SetDeleteOnClose(file_.get(), true);
    file_.reset();
    return removed;
}

const char* RefusedName(BlockCache::Refused refused) {
    switch (refused) {
        case BlockCache::Refused::kNone:
            return "none";
        case BlockCache::Refused::kHeld:
            return "held-elsewhere";
        case BlockCache::Refused::kNotOurs:
            return "not-ours";
        case BlockCache::Refused::kNotAFile:
            return "not-a-file";
        case BlockCache::Refused::kError:
            return "error";
    }
    return "error";
}

}  // namespace cache
