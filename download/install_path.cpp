#include "download/install_path.h"

#include <windows.h>

#include "win32/path_text.h"
#include "win32/scoped_win.h"

std::wstring FullPath(const std::wstring& path) {
    if (path.empty()) {
        return {};
    }
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) {
        return {};
    }
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    if (written == 0 || written >= n) {
        return {};
    }
    full.resize(written);
    return full;
}

InstallPath ResolveInstallPath(const std::wstring& typed) {
    std::wstring folder = WithoutTrailingSeparator(FullPath(typed));
    if (folder.empty()) {
        return {};
    }
    std::wstring program = JoinPath(folder, kProgramName);
    return {std::move(folder), std::move(program)};
}

bool StartProgram(const InstallPath& path) {
    if (path.program.empty()) {
        return false;
    }
    // The application name is the full path, so the command line is only what the program
    // reads as its own name.
    std::wstring commandLine = L"\"" + path.program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(path.program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, path.folder.c_str(), &startup, &started)) {
        return false;
    }
    const win::UniqueHandle process(started.hProcess);
    const win::UniqueHandle thread(started.hThread);
    return true;
}
