#include "support/links.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "win32/scoped_win.h"

namespace testing_support {

namespace {

// Wine's own kernel32 entry that gives the Linux path of a Windows one (allocated on the
// process heap).
std::string UnixPath(const std::filesystem::path& p) {
    using ToUnix = char* (*)(const wchar_t*);
    const auto toUnix =
        win::ProcAddress<ToUnix>(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    char* unix = toUnix != nullptr ? toUnix(p.c_str()) : nullptr;
    if (unix == nullptr) {
        return {};
    }
    std::string result(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

// Starts the Linux program `program` (Wine starts a Linux executable as such, splitting the
// command line by Windows' rules). Wine reports no exit code for it: callers look for its effect.
bool StartLinux(const wchar_t* program, std::wstring commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
        return false;
    }
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
    return true;
}

std::wstring ResolvedPath(const std::filesystem::path& p) {
    const win::UniqueHandle file(CreateFileW(
        p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    wchar_t path[32768];
    const DWORD n = file.valid() ? GetFinalPathNameByHandleW(file.get(), path, 32768, 0) : 0;
    return n > 0 && n < 32768 ? std::wstring(path, n) : std::wstring();
}

std::wstring Widen(const std::string& utf8) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
    }
    return text;
}

// The owner of the file `p` as a SID string; empty when it cannot be read.
std::wstring OwnerOf(const std::filesystem::path& p) {
    const win::UniqueHandle file(CreateFileW(p.c_str(), READ_CONTROL,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!file.valid() ||
        GetSecurityInfo(file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return {};
    }
    const win::LocalMemory held(descriptor);
    LPWSTR text = nullptr;
    if (owner == nullptr || !ConvertSidToStringSidW(owner, &text)) {
        return {};
    }
    const win::LocalText owned(text);
    return owned.get();
}

bool EnablePrivilege(const wchar_t* name) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
        return false;
    }
    const win::UniqueHandle held(token);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    return LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid) &&
           AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
           GetLastError() == ERROR_SUCCESS;
}

}  // namespace

bool UnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool MakeSymbolicLink(const std::filesystem::path& link, const std::filesystem::path& target) {
    if (!UnderWine()) {
        return CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                   SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
    }
    const std::string from = UnixPath(link);
    const std::string to = UnixPath(target);
    if (from.empty() || to.empty() ||
        !StartLinux(L"Z:\\bin\\ln", L"ln -s \"" + Widen(to) + L"\" \"" + Widen(from) + L"\"")) {
        return false;
    }
    for (int i = 0; i < 100 && !IsSymbolicLink(link); ++i) {
        Sleep(50);
    }
    return IsSymbolicLink(link);
}

// Under Wine a link cannot be opened as itself: it is known by leading elsewhere.
bool IsSymbolicLink(const std::filesystem::path& p) {
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    if (!UnderWine()) {
        return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }
    const std::wstring resolved = ResolvedPath(p);
    const std::wstring parent = ResolvedPath(p.parent_path());
    const std::wstring expected = parent + L"\\" + p.filename().wstring();
    return !resolved.empty() && !parent.empty() &&
           CompareStringOrdinal(resolved.c_str(), -1, expected.c_str(), -1, TRUE) != CSTR_EQUAL;
}

bool GiveToAnotherAccount(const std::filesystem::path& p) {
    const std::wstring before = OwnerOf(p);
    if (before.empty()) {
        return false;
    }
    if (UnderWine()) {
        const std::string unix = UnixPath(p);
        if (unix.empty() ||
            !StartLinux(L"Z:\\bin\\chown", L"chown 4242 \"" + Widen(unix) + L"\"")) {
            return false;
        }
        for (int i = 0; i < 100 && OwnerOf(p) == before; ++i) {
            Sleep(50);
        }
    } else {
        PSID localService = nullptr;
        if (!EnablePrivilege(SE_RESTORE_NAME) ||
            !ConvertStringSidToSidW(L"S-1-5-19", &localService)) {
            return false;
        }
        const win::LocalMemory held(localService);
        std::wstring path = p.wstring();
        SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, localService,
                              nullptr, nullptr, nullptr);
    }
    const std::wstring after = OwnerOf(p);
    return !after.empty() && after != before;
}

}  // namespace testing_support
