// Linked into tovek_install_short_bounds.exe, a test build of the installer: with
// TOVEK_TEST_BOUNDS="timeout=MS,budget=MS,window=MS,every=MS" in its environment, every install
// runs with those bounds (the per-wait bound, the install's deadline, the rate floor's window,
// the progress lines' interval), so a whole install shows in seconds what takes the installer
// users run minutes. The installer users run has no such code.
#include <windows.h>

#include <cwchar>

#include "download/install_run.h"

namespace {

long g_timeout = 0, g_budget = 0, g_window = 0, g_every = 0;

void Shorten(InstallSettings& settings) {
    settings.timeoutMs = static_cast<int>(g_timeout);
    settings.transfers.budget = transfer::Millis(g_budget);
    settings.transfers.rateWindow = transfer::Millis(g_window);
    settings.transfers.progressEvery = transfer::Millis(g_every);
}

const bool g_armed = [] {
    wchar_t value[128] = {};
    const DWORD n = GetEnvironmentVariableW(L"TOVEK_TEST_BOUNDS", value, 128);
    if (n == 0 || n >= 128 ||
        std::swscanf(value, L"timeout=%ld,budget=%ld,window=%ld,every=%ld", &g_timeout, &g_budget,
                     &g_window, &g_every) != 4) {
        return false;
    }
    download::SetInstallSettingsHook(&Shorten);
    return true;
}();

}  // namespace
