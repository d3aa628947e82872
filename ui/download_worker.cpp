#include "ui/download_worker.h"

#include <string>

#include "download/install_job.h"
#include "download/install_path.h"
#include "download/payload_config.h"
#include "download/shortcut.h"
#include "ui/install_dlg_link.h"
#include "ui/texts.h"

namespace {

void InstallAndOffer(const InstallDlgLink& dialog, const std::wstring& folder) {
    // One full path for all three: the folder installed into is the folder the link and the
    // start use, not the text as typed ("%VAR%", a trailing space, a relative folder).
    const InstallPath path = ResolveInstallPath(folder);
    if (path.folder.empty() || !InstallPayloads(path.folder, DownloadBaseUrl, PayloadFiles)) {
        return;
    }
    // Without a shortcut the program can still be started from its folder.
    CreateDesktopShortcut(path);
    if (dialog.Ask(ui::kStartQuestion, ui::kBoxCaption, MB_YESNO | MB_ICONQUESTION) == IDYES) {
        // Started in its own folder, as the shortcut starts it, not wherever the installer
        // was started from (a Downloads folder).
        StartProgram(path);
    }
}

}  // namespace

DWORD WINAPI DownloadThreadProc(LPVOID pParam) {
    const InstallDlgLink dialog(pParam);
    // Without its dialog the worker has no folder it may use (an empty one would mean the
    // process's current folder): it fetches, writes and asks nothing.
    if (dialog.RunBusySequence()) {
        const std::wstring folder(dialog.ReadInstallDir().GetString());
        if (!folder.empty()) {
            InstallAndOffer(dialog, folder);
        }
    }
    dialog.RunClosingSequence();
    return 0;
}
