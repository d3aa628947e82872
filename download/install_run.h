// One run of the installer, from start-up to exit, and the one install it makes: all that the
// application and the dialog's worker ask of the download side.
#pragma once

#include <optional>
#include <string>

#include "download/install_job.h"
#include "download/install_log.h"
#include "download/install_path.h"
#include "net/socket.h"

namespace download {

// Held by start-up around the dialog. Starting, it starts Winsock and the lookup of the user's
// proxy for the download location, so that auto-detection or a PAC script is answered while the
// dialog is read, not after 安装. Ending, once the dialog has ended and nobody waits for the
// install any more: every retry wait ends at once and every transfer under way is cut (each
// logged as cancelled, waited for a moment so its line is written), Winsock is cleaned up, and
// our files may no longer be made or published (the worker may still run while the process
// exits under it, and nothing of ours may be caught half made).
class InstallerRun {
  public:
    InstallerRun();
    ~InstallerRun();
    InstallerRun(const InstallerRun&) = delete;
    InstallerRun& operator=(const InstallerRun&) = delete;

  private:
    std::optional<net::WinsockSession> winsock_;
};

// The whole install into the folder as typed, with every step in `log`: the routes to the
// download location (the user's proxy, as the system would choose it, asked once for every
// payload), the folder resolved once to the full path that every later step uses, every payload
// fetched, checked and committed (InstallPayloads), and the desktop shortcut written (without
// one the program can still be started from its folder). The installed program's paths, or
// nothing when the install failed (the folder then as it was).
std::optional<InstallPath> Install(const std::wstring& typedFolder, InstallLog& log);

// How far the run's install has come (nothing before it begins), read by the dialog for the
// taskbar; told by every Install.
const transfer::InstallProgress& RunProgress();

// Tests only: adjusts the settings of every later Install (shorter bounds, so a test build of
// the installer shows in seconds what takes minutes); the installer sets none.
using InstallSettingsHook = void (*)(InstallSettings& settings);
void SetInstallSettingsHook(InstallSettingsHook hook);

}  // namespace download
