#include "ui/download_worker.h"

#include <string>

#include "download/install_job.h"
#include "download/install_log.h"
#include "download/install_path.h"
#include "download/payload_config.h"
#include "download/retry_wait.h"
#include "download/route_chooser.h"
#include "download/shortcut.h"
#include "download/system_proxy.h"
#include "ui/install_dlg_link.h"
#include "ui/texts.h"

namespace {

void InstallAndOffer(const InstallDlgLink& dialog, const std::wstring& folder, InstallLog& log) {
    log.Line("start folder=" + LogText(folder) + " from=" + LogText(DownloadBaseUrl) +
             " pid=" + std::to_string(GetCurrentProcessId()));
    // The user's proxy, as the system would choose it for the download location: asked once, for
    // every payload.
    download::ProxyDiscovery discovery;
    discovery.cancel = RetryCancelEvent();
    const http::RoutePlan plan = download::PrefetchedRoutesFor(DownloadBaseUrl, discovery);
    std::string routes;
    for (const http::ProxyRoute& route : plan.routes) {
        routes += (routes.empty() ? "" : ", ") + http::DescribeRoute(route);
    }
    log.Line("routes " + plan.how + ": " + routes);
    download::RouteChooser chooser(plan.routes);

    InstallSettings settings;
    settings.log = &log;
    settings.routes = &chooser;
    // One full path for all three: the folder installed into is the folder the link and the
    // start use, not the text as typed ("%VAR%", a trailing space, a relative folder).
    const InstallPath path = ResolveInstallPath(folder);
    if (path.folder.empty() ||
        !InstallPayloads(path.folder, DownloadBaseUrl, PayloadFiles, settings)) {
        log.Line("outcome failed");
        return;
    }
    // Without a shortcut the program can still be started from its folder.
    const BOOL linked = CreateDesktopShortcut(path);
    log.Line(linked ? "outcome installed, desktop shortcut written"
                    : "outcome installed, no desktop shortcut");
    if (dialog.Ask(ui::kStartQuestion, ui::kBoxCaption, MB_YESNO | MB_ICONQUESTION) == IDYES) {
        log.Line("starting the program");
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
            InstallLog log;
            InstallAndOffer(dialog, folder, log);
            log.PeakMemory();
        }
    }
    dialog.RunClosingSequence();
    return 0;
}
