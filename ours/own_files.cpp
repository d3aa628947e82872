#include "ours/own_files.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

namespace ours {

namespace {

// Held while a file of ours is created and marked, or a commit runs, so CloseStaging never
// finds either half done.
SRWLOCK g_stagingGate = SRWLOCK_INIT;
bool g_stagingClosed = false;

// Lower-case hex digits of a DWORD with no leading zero, as "%lx" writes them.
std::optional<DWORD> ParseHexDword(std::wstring_view text) {
    if (text.size() > 1 && text.front() == L'0') {
        return std::nullopt;
    }
    const std::optional<ULONGLONG> value = ParseHex(text, 8);
    return value ? std::optional<DWORD>(static_cast<DWORD>(*value)) : std::nullopt;
}

// Decimal digits with no leading zero, below kNameAttempts.
std::optional<unsigned> ParseAttempt(std::wstring_view text) {
    if (text.empty() || text.size() > 2 || (text.size() > 1 && text.front() == L'0')) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    return value < kNameAttempts ? std::optional<unsigned>(value) : std::nullopt;
}

}  // namespace

std::optional<ULONGLONG> ParseHex(std::wstring_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits || maxDigits > 16) {
        return std::nullopt;
    }
    ULONGLONG value = 0;
    for (const wchar_t c : text) {
        const int digit = c >= L'0' && c <= L'9'   ? c - L'0'
                          : c >= L'a' && c <= L'f' ? c - L'a' + 10
                                                   : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<ULONGLONG>(digit);
    }
    return value;
}

std::wstring TaggedName(std::wstring_view name, DWORD pid, unsigned attempt,
                        std::wstring_view suffix) {
    char tag[32];
    // Formatted narrow and widened, the digits being ASCII: the wide printf would link a second
    // formatter of its own into the exe.
    const int n =
        std::snprintf(tag, sizeof tag, ".%lx-%u", static_cast<unsigned long>(pid), attempt);
    std::wstring tagged(name);
    tagged += std::wstring(tag, tag + (n > 0 ? n : 0));
    tagged += suffix;
    return tagged;
}

std::wstring StagingName(std::wstring_view name, unsigned attempt) {
    return TaggedName(name, GetCurrentProcessId(), attempt, kStagingSuffix);
}

std::wstring BackupName(std::wstring_view name, unsigned attempt) {
    return TaggedName(name, GetCurrentProcessId(), attempt, kBackupSuffix);
}

std::optional<Tag> ParseTaggedName(std::wstring_view candidate, std::wstring_view name,
                                   std::wstring_view suffix) {
    // "<name>." + pid + "-" + attempt + suffix
    if (candidate.size() <= name.size() + 1 + suffix.size() ||
        candidate.substr(0, name.size()) != name || candidate[name.size()] != L'.' ||
        candidate.substr(candidate.size() - suffix.size()) != suffix) {
        return std::nullopt;
    }
    std::wstring_view tag = candidate.substr(name.size() + 1);
    tag.remove_suffix(suffix.size());
    const std::size_t dash = tag.find(L'-');
    if (dash == std::wstring_view::npos) {
        return std::nullopt;
    }
    const std::optional<DWORD> pid = ParseHexDword(tag.substr(0, dash));
    const std::optional<unsigned> attempt = ParseAttempt(tag.substr(dash + 1));
    if (!pid || !attempt) {
        return std::nullopt;
    }
    return Tag{*pid, *attempt};
}

// Windows refuses a name whose delete is still pending (a staged file of an earlier process
// with the same id that a scanner still reads) with access denied: that name is taken too. A
// folder we cannot write refuses every name the same way: the walk stops at its second
// (kDeniedTries).
bool IsNameTaken(DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
           error == ERROR_ACCESS_DENIED;
}

const char* NotMadeName(NotMade why) {
    switch (why) {
        case NotMade::kNone:
            return "made";
        case NotMade::kNamesTaken:
            return "names-taken";
        case NotMade::kAccessDenied:
            return "access-denied";
        case NotMade::kFailed:
            return "create-failed";
        case NotMade::kStagingClosed:
            return "staging-closed";
    }
    return "unknown";
}

bool IsPassingLock(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool RenameByHandle(HANDLE file, const std::wstring& target, bool replace) {
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    const std::size_t size = sizeof(FILE_RENAME_INFO) + nameBytes;
    const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]());
    if (!buffer) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::copy(target.begin(), target.end(), info->FileName);  // the buffer's zeros end it
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(size)) != 0;
}

bool SetDeleteOnClose(HANDLE file, bool deleteIt) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = deleteIt ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != 0;
}

NewFile CreateMarkedFile(const std::wstring& path, win::UniqueHandle& file,
                         PSECURITY_DESCRIPTOR security) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
    // Read access too: a file written in pieces out of order is read back to be hashed.
    file.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                           security != nullptr ? &attributes : nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return IsNameTaken(GetLastError()) ? NewFile::kTaken : NewFile::kFailed;
    }
    if (!SetDeleteOnClose(file.get(), true)) {
        // Ours, made a moment ago: take it away by name rather than leave it.
        const DWORD error = GetLastError();
        file.reset();
        DeleteFileW(path.c_str());
        SetLastError(error);
        return NewFile::kFailed;
    }
    return NewFile::kMade;
}

void CloseStaging() {
    const win::ExclusiveLock hold(g_stagingGate);
    g_stagingClosed = true;
}

StagingSection::StagingSection() : hold_(g_stagingGate), open_(!g_stagingClosed) {}

}  // namespace ours
