// Linked into tovek_install_short_bounds.exe, a test build of the installer: with
// TOVEK_TEST_BOUNDS="timeout=MS,budget=MS,window=MS,every=MS" in its environment, every install
// runs with those bounds (the per-wait bound, the install's deadline, the rate floor's window,
// the progress lines' interval), so a whole install shows in seconds what takes the installer
// users run minutes; with TOVEK_TEST_SPLIT, with a lower split threshold. The installer users
// run has no such code.
#include <windows.h>

#include <cwchar>

#include "download/install_run.h"

namespace {

long g_timeout = 0, g_budget = 0, g_window = 0, g_every = 0;
bool g_bounds = false;
long long g_threshold = 0, g_smallest = 0, g_block = 0;
bool g_split = false;

void Shorten(InstallSettings& settings) {
    if (g_bounds) {
        settings.timeoutMs = static_cast<int>(g_timeout);
        settings.transfers.budget = transfer::Millis(g_budget);
        settings.transfers.rateWindow = transfer::Millis(g_window);
        settings.transfers.progressEvery = transfer::Millis(g_every);
    }
    if (g_split) {
        settings.split.threshold = g_threshold;
        settings.split.smallestRange = g_smallest;
        settings.split.block = g_block;
    }
}

// TOVEK_TEST_SPLIT="threshold=BYTES,smallest=BYTES,block=BYTES": the demo payloads are small,
// so a whole install shows a split payload only under a lower threshold and smaller blocks.
const bool g_armed = [] {
    wchar_t value[128] = {};
    DWORD n = GetEnvironmentVariableW(L"TOVEK_TEST_BOUNDS", value, 128);
    g_bounds = n > 0 && n < 128 &&
               std::swscanf(value, L"timeout=%ld,budget=%ld,window=%ld,every=%ld", &g_timeout,
                            &g_budget, &g_window, &g_every) == 4;
    n = GetEnvironmentVariableW(L"TOVEK_TEST_SPLIT", value, 128);
    g_split = n > 0 && n < 128 &&
              std::swscanf(value, L"threshold=%lld,smallest=%lld,block=%lld", &g_threshold,
                           &g_smallest, &g_block) == 3;
    if (g_bounds || g_split) {
        download::SetInstallSettingsHook(&Shorten);
    }
    return g_bounds || g_split;
}();

}  // namespace
