// Runs a test helper program to its end and keeps what it printed: for checks whose subject ends
// its own process (a caught overflow) or changes process-wide state (the DLL search).
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace hardening {

struct ChildResult {
    bool started = false;
    bool ended = false;  // false: still running after the time-out, and then ended by us
    DWORD exitCode = 0;
    std::string output;  // stdout and stderr together
};

// `exe` with `args`, in the current folder `cwd` (the caller's when empty), for at most
// `timeoutMs`.
ChildResult RunChild(const std::filesystem::path& exe, const std::wstring& args,
                     const std::filesystem::path& cwd = {}, DWORD timeoutMs = 60000);

// The folder of the running test program, where the build puts every program.
std::filesystem::path BinDir();

}  // namespace hardening
