#include "installer_process.h"

#include <vector>

#include "gui_support.h"
#include "slow_worker_events.h"

namespace e2e {

std::filesystem::path BinDir() {
    std::vector<wchar_t> path(32768, L'\0');
    ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return std::filesystem::path(path.data()).parent_path();
}

InstallerProcess::~InstallerProcess() {
    if (Running()) {
        ::TerminateProcess(process_.get(), 99);
        ::WaitForSingleObject(process_.get(), 5000);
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
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.c_str(), &si, &pi)) {
        return false;
    }
    process_.reset(pi.hProcess);
    const win::UniqueHandle thread(pi.hThread);
    pid_ = pi.dwProcessId;
    gui::WaitFor(
        [&] {
            dialog_ = gui::FindProcessDialog(pid_, kDialogCaption);
            return dialog_ != nullptr || !Running();
        },
        30000);
    return dialog_ != nullptr;
}

long InstallerProcess::WaitForExit(int timeoutMs) {
    if (::WaitForSingleObject(process_.get(), static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        return -1;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return static_cast<long>(code);
}

bool InstallerProcess::Running() const {
    return process_.valid() && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

bool InstallerProcess::Signal(const wchar_t* what) const {
    const std::wstring name = SlowWorkerEvent(pid_, what);
    win::UniqueHandle event;
    gui::WaitFor(
        [&] {
            event.reset(::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
            return event.valid();
        },
        5000);
    return event.valid() && ::SetEvent(event.get()) != FALSE;
}

}  // namespace e2e
