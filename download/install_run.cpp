#include "download/install_run.h"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/fetch.h"
#include "download/install_job.h"
#include "download/payload_config.h"
#include "download/shortcut.h"
#include "http/url.h"
#include "ours/own_files.h"
#include "tls/certificate_check.h"
#include "transfer/payload_fetch.h"
#include "transfer/route_chooser.h"
#include "transfer/run_end.h"
#include "transfer/system_proxy.h"
#include "win32/log_text.h"
#include "win32/utf8.h"

namespace download {

namespace {

// How long the end of the run waits for the transfers it cut to end and say so: they end within
// milliseconds of their signal (every wait of theirs is woken by it), so their last log lines
// are written; the bound only keeps a stuck one from holding up the exit, which comes within
// half a second of Esc whatever the transfers do.
constexpr transfer::Millis kCutTransfersBound{400};

InstallSettingsHook g_settingsHook = nullptr;

// Static and trivially destroyed: the worker may still tell it while the process exits.
constinit transfer::InstallProgress g_progress;

transfer::ProxyDiscovery Discovery() {
    transfer::ProxyDiscovery discovery;
    discovery.cancel = transfer::RunEndEvent();
    return discovery;
}

std::string DescribeRoutes(const http::RouteList& routes) {
    std::string text;
    for (const http::ProxyRoute& route : routes) {
        text += (text.empty() ? "" : ", ") + transfer::LoggedRoute(route, ' ');
    }
    return text;
}

// Whether the install reads `location` as an https one (the scheme in any letter case), as the
// job does.
bool IsHttps(const wchar_t* location) {
    const std::optional<http::Target> target = http::ParseTarget(WideToNarrow(location));
    return target && target->secure;
}

}  // namespace

InstallerRun::InstallerRun() : winsock_(std::in_place) {
    transfer::PrefetchRoutes(DownloadBaseUrl, Discovery());
    bool secure = IsHttps(DownloadBaseUrl);
    for (const wchar_t* fallback : DownloadFallbackUrls) {
        secure = secure || IsHttps(fallback);
    }
    if (secure) {
        tls::StartWarmUp();
    }
}

InstallerRun::~InstallerRun() {
    // Nobody waits for the install any more: a retry pause ends now, not after its time, and a
    // transfer under way is cut through its signal, so it ends as cancelled in the log rather
    // than as a reset when Winsock goes under it.
    transfer::EndRun();
    transfer::AwaitTransfersEnded(kCutTransfersBound);
    winsock_.reset();
    // The worker may still run: no staged download may be caught half made when the process
    // exits under it.
    ours::CloseStaging();
}

std::optional<InstallPath> Install(const std::wstring& typedFolder, InstallLog& log) {
    std::string fallbacks;
    for (const wchar_t* fallback : DownloadFallbackUrls) {
        fallbacks += (fallbacks.empty() ? " fallbacks=" : ",") + win::Utf8(fallback);
    }
    // The folder as typed, quoted: the user's text, spaces and all, is one value.
    log.Line("start folder=" + win::QuotedLogValue(win::Utf8(typedFolder), true) +
             " from=" + win::Utf8(DownloadBaseUrl) + fallbacks +
             " pid=" + std::to_string(GetCurrentProcessId()));
    const transfer::RoutePlan plan = transfer::PrefetchedRoutesFor(DownloadBaseUrl, Discovery());
    transfer::RouteChooser chooser(plan.routes);
    const std::size_t leftOut = plan.routes.size() - chooser.routes().size();
    log.Line("routes " + plan.how + ": " + DescribeRoutes(chooser.routes()) +
             (leftOut > 0 ? " (" + std::to_string(leftOut) + " more proxies left out)" : ""));

    InstallSettings settings;
    if (g_settingsHook != nullptr) {
        g_settingsHook(settings);
    }
    settings.log = &log;
    settings.routes = &chooser;
    settings.progress = &g_progress;
    // One full path for all three: the folder installed into is the folder the link and the
    // start use, not the text as typed ("%VAR%", a trailing space, a relative folder).
    const InstallPath path = ResolveInstallPath(typedFolder);
    std::vector<std::wstring_view> locations{DownloadBaseUrl};
    for (const wchar_t* fallback : DownloadFallbackUrls) {
        locations.emplace_back(fallback);
    }
    if (path.folder.empty() || !InstallPayloads(path.folder, locations, PayloadFiles, settings)) {
        log.Line("outcome failed");
        return std::nullopt;
    }
    const BOOL linked = CreateDesktopShortcut(path);
    log.Line(linked ? "outcome installed, desktop shortcut written"
                    : "outcome installed, no desktop shortcut");
    return path;
}

const transfer::InstallProgress& RunProgress() {
    return g_progress;
}

void SetInstallSettingsHook(InstallSettingsHook hook) {
    g_settingsHook = hook;
}

}  // namespace download
