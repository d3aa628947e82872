// The program's entry: the application object does everything.
#include <windows.h>

#include "framework/app.h"
#include "framework/dll_search.h"

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int) {
    // First, before any window, COM or shell call can load a DLL by name. Static constructors
    // ran before this point; none of them loads a DLL.
    framework::RestrictDllSearch();

    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        return -1;
    }
    app->Start(hInstance, lpCmdLine);
    // The installer's whole life runs inside InitInstance, which returns FALSE: there is no
    // message loop to run after it.
    app->InitInstance();
    return app->ExitInstance();
}
