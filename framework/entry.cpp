// The program's entry: the application object does everything.
#include <windows.h>

#include "framework/app.h"
#include "framework/dll_search.h"

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int nCmdShow) {
    // First, before any window, COM or shell call can load a DLL by name. Static constructors
    // ran before this point; none of them loads a DLL.
    framework::RestrictDllSearch();

    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        return -1;
    }
    app->Start(hInstance, lpCmdLine, nCmdShow);
    if (!app->InitInstance()) {
        return app->ExitInstance();
    }
    return app->Run();
}
