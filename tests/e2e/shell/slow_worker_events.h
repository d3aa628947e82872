// The events the slow stand-in worker waits for, named after the installer's process id:
// "close" runs the closing sequence, "ask" asks the start question first.
#pragma once

#include <windows.h>

#include <string>

inline std::wstring SlowWorkerEvent(DWORD pid, const wchar_t* what) {
    return L"Local\\tovek-slow-" + std::to_wstring(pid) + L"-" + what;
}
