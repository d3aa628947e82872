// The least a program with the installer's imports can load: it narrows the DLL search first
// thing, as the installer does, touches each imported DLL once, and paints a dialog with a
// themed default push button, as the installer does. Whatever planted copy it loads, the system's
// own DLLs loaded on their own. Its import list is kept equal to the installer's (the planting test
// compares them), and it carries the installer's manifest, so Common Controls 6 comes from the
// side-by-side store.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <winsock2.h>

#include "framework/dll_search.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    framework::RestrictDllSearch();

    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);  // comctl32
    GetSystemMetrics(SM_CXSCREEN);    // user32
    CoGetCurrentProcess();            // ole32
    PathIsRelativeW(L"a");            // shlwapi
    int count = 0;
    LocalFree(CommandLineToArgvW(L"a", &count));  // shell32
    WSASetLastError(0);                           // ws2_32

    // A dialog with a default push button, painted.
    HWND dialog = CreateDialogParamW(
        GetModuleHandleW(nullptr), MAKEINTRESOURCEW(100), nullptr,
        [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    if (dialog != nullptr) {
        UpdateWindow(dialog);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
        }
        DestroyWindow(dialog);
    }
    return 0;
}
