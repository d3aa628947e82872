#include "download/download_worker.h"

#include <shellapi.h>

#include <string>

#include "download/install_job.h"
#include "download/payload_config.h"
#include "download/shortcut.h"
#include "ui/install_dlg.h"

DWORD WINAPI DownloadThreadProc(LPVOID pParam) {
    const InstallDlgLink dialog(pParam);
    dialog.RunBusySequence();
    const std::wstring folder(dialog.ReadInstallDir().GetString());
    if (InstallPayloads(folder, DownloadBaseUrl, PayloadFiles)) {
        // Appended as it stands: a drive root gives "D:\\tovek.exe", which the shell takes.
        const std::wstring program = folder + L"\\tovek.exe";
        // Without a shortcut the program can still be started from its folder.
        CreateDesktopShortcut(program.c_str());
        if (dialog.Ask(L"【岚朔】下载完成，现在启动吗?", L"提示", MB_YESNO | MB_ICONQUESTION) ==
            IDYES) {
            ShellExecuteW(nullptr, L"open", program.c_str(), nullptr, nullptr, SW_SHOW);
        }
    }
    dialog.RunClosingSequence();
    return 0;
}
