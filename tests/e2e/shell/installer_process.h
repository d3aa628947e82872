// One run of the installer (or its test build with the slow stand-in worker) under test: a copy
// of the exe in a fresh folder, started from there, with its dialog found.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "ui/texts.h"
#include "win32/scoped_win.h"

namespace e2e {

inline const std::wstring kDialogCaption = ui::kInstallCaption;

// The folder of the running test program, where the build puts every exe.
std::filesystem::path BinDir();

class InstallerProcess {
  public:
    InstallerProcess() = default;
    InstallerProcess(const InstallerProcess&) = delete;
    InstallerProcess& operator=(const InstallerProcess&) = delete;
    // Ends a run that is still going.
    ~InstallerProcess();

    // Copies `exeName` from BinDir() into `folder` as tovek_install.exe and starts it there with
    // `args`; waits up to 30 s for its dialog. False when it did not come.
    bool Start(const std::filesystem::path& folder, const std::wstring& exeName,
               const std::wstring& args = L"");

    HWND dialog() const { return dialog_; }
    HWND Item(int id) const { return ::GetDlgItem(dialog_, id); }
    DWORD pid() const { return pid_; }

    // Waits up to `timeoutMs` for the process to end; its exit code then, else -1.
    long WaitForExit(int timeoutMs);
    bool Running() const;
    // Sets the slow stand-in worker's event `what` ("close" or "ask"); false when it has none.
    bool Signal(const wchar_t* what) const;

  private:
    win::UniqueHandle process_;
    DWORD pid_ = 0;
    HWND dialog_ = nullptr;
};

}  // namespace e2e
