#include "installer_process.h"

#include <vector>

#include "gui_support.h"

namespace e2e {

std::filesystem::path BinDir() {
    std::vector<wchar_t> path(32768, L'\0');
    ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return std::filesystem::path(path.data()).parent_path();
}

InstallerProcess::~InstallerProcess() {
    if (pi_.hProcess != nullptr) {
        if (Running()) {
            ::TerminateProcess(pi_.hProcess, 99);
            ::WaitForSingleObject(pi_.hProcess, 5000);
        }
        ::CloseHandle(pi_.hThread);
        ::CloseHandle(pi_.hProcess);
    }
}

bool InstallerProcess::Start(const std::filesystem::path& folder, const std::wstring& exeName,
                             const std::wstring& args) {
    const std::filesystem::path exe = folder / L"tovek_install.exe";
    if (!::CopyFileW((BinDir() / exeName).c_str(), exe.c_str(), FALSE)) {
        return false;
    }
    std::wstring commandLine = L"\"" + exe.wstring() + L"\"";
    if (!args.empty()) {
        commandLine += L" " + args;
    }
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.c_str(), &si, &pi_)) {
        return false;
    }
    gui::WaitFor(
        [&] {
            dialog_ = gui::FindProcessDialog(pi_.dwProcessId, kDialogCaption);
            return dialog_ != nullptr || !Running();
        },
        30000);
    return dialog_ != nullptr;
}

long InstallerProcess::WaitForExit(int timeoutMs) {
    if (::WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        return -1;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<long>(code);
}

bool InstallerProcess::Running() const {
    return pi_.hProcess != nullptr && ::WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT;
}

bool InstallerProcess::Signal(const wchar_t* what) const {
    const std::wstring name =
        L"Local\\tovek-slow-" + std::to_wstring(pi_.dwProcessId) + L"-" + what;
    HANDLE event = nullptr;
    gui::WaitFor(
        [&] {
            event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
            return event != nullptr;
        },
        5000);
    if (event == nullptr) {
        return false;
    }
    const bool set = ::SetEvent(event) != FALSE;
    ::CloseHandle(event);
    return set;
}

}  // namespace e2e
