// The least a program with the installer's imports can load: it narrows the DLL search first
// thing, as the installer does, touches each imported DLL once, paints a dialog with a
// themed default push button, and asks WinHTTP (loaded from System32, as documented) for the
// user's proxy with auto-detection, as the installer does. Whatever planted copy it loads, the
// system's own DLLs loaded on their own. Its import list is kept equal to the installer's (the
// planting test compares them), and it carries the installer's manifest, so Common Controls 6 comes
// from the side-by-side store.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <winhttp.h>
#include <winsock2.h>

#include "framework/dll_search.h"
#include "win32/scoped_win.h"

namespace {

// The lookup the installer makes, written the plain way; under Wine, WinHTTP's own helpers
// (DHCP and IP helper for auto-detection) are loaded by name whatever the caller does.
void LookUpProxy() {
    HMODULE winhttp = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (winhttp == nullptr) {
        return;
    }
    using IeConfig = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
    using Open = HINTERNET(WINAPI*)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);
    using ForUrl =
        BOOL(WINAPI*)(HINTERNET, LPCWSTR, WINHTTP_AUTOPROXY_OPTIONS*, WINHTTP_PROXY_INFO*);
    using Close = BOOL(WINAPI*)(HINTERNET);
    const auto ieConfig =
        win::ProcAddress<IeConfig>(winhttp, "WinHttpGetIEProxyConfigForCurrentUser");
    const auto open = win::ProcAddress<Open>(winhttp, "WinHttpOpen");
    const auto forUrl = win::ProcAddress<ForUrl>(winhttp, "WinHttpGetProxyForUrl");
    const auto close = win::ProcAddress<Close>(winhttp, "WinHttpCloseHandle");
    if (ieConfig != nullptr) {
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
        if (ieConfig(&config)) {
            GlobalFree(config.lpszAutoConfigUrl);
            GlobalFree(config.lpszProxy);
            GlobalFree(config.lpszProxyBypass);
        }
    }
    if (open != nullptr && forUrl != nullptr && close != nullptr) {
        HINTERNET session = open(L"reference", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
        if (session != nullptr) {
            WINHTTP_AUTOPROXY_OPTIONS options{};
            options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags =
                WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
            WINHTTP_PROXY_INFO info{};
            if (forUrl(session, L"http://127.0.0.1/", &options, &info)) {
                GlobalFree(info.lpszProxy);
                GlobalFree(info.lpszProxyBypass);
            }
            close(session);
        }
    }
    FreeLibrary(winhttp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    framework::RestrictDllSearch();

    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);   // comctl32
    GetSystemMetrics(SM_CXSCREEN);     // user32
    GetStockObject(DEFAULT_GUI_FONT);  // gdi32
    CoGetCurrentProcess();             // ole32
    PathIsRelativeW(L"a");             // shlwapi
    int count = 0;
    LocalFree(CommandLineToArgvW(L"a", &count));  // shell32
    WSASetLastError(0);                           // ws2_32
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {  // advapi32
        CloseHandle(token);
    }
    LookUpProxy();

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
