#include "ui/download_worker.h"

#include <optional>
#include <string>

#include "download/install_log.h"
#include "download/install_path.h"
#include "download/install_run.h"
#include "ui/install_dlg_link.h"
#include "ui/texts.h"

DWORD WINAPI DownloadThreadProc(LPVOID pParam) {
    const InstallDlgLink dialog(pParam);
    // Without its dialog the worker has no folder it may use (an empty one would mean the
    // process's current folder): it fetches, writes and asks nothing.
    if (dialog.RunBusySequence()) {
        const std::wstring folder(dialog.ReadInstallDir().GetString());
        if (!folder.empty()) {
            InstallLog log;
            const std::optional<InstallPath> installed = download::Install(folder, log);
            if (installed && dialog.Ask(ui::kStartQuestion, ui::kBoxCaption,
                                        MB_YESNO | MB_ICONQUESTION) == IDYES) {
                log.Line("starting the program");
                // Started in its own folder, as the shortcut starts it, not wherever the
                // installer was started from (a Downloads folder).
                StartProgram(*installed);
            }
            log.PeakMemory();
        }
    }
    dialog.RunClosingSequence();
    return 0;
}
