// Linked into tovek_install_commit_stop.exe, a test build of the installer: with
// TOVEK_TEST_COMMIT_STOP="STEP:INDEX" in its environment, the process ends on the spot
// (TerminateProcess, as Task Manager or a crash ends it) when its commit reaches CommitStep
// number STEP for payload INDEX. The installer users run has no such code.
#include <windows.h>

#include <cstddef>
#include <cwchar>

#include "commit/payload_commit.h"

namespace {

int g_step = -1;
unsigned g_index = 0;

void StopHere(commit::CommitStep step, std::size_t index) {
    if (static_cast<int>(step) == g_step && index == g_index) {
        TerminateProcess(GetCurrentProcess(), 9);
    }
}

const bool g_armed = [] {
    wchar_t value[32] = {};
    const DWORD n = GetEnvironmentVariableW(L"TOVEK_TEST_COMMIT_STOP", value, 32);
    if (n == 0 || n >= 32 || std::swscanf(value, L"%d:%u", &g_step, &g_index) != 2) {
        return false;
    }
    commit::SetCommitStepHook(&StopHere);
    return true;
}();

}  // namespace
