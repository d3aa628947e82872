// shortcut_tool [--sta] FOLDER: calls CreateDesktopShortcut for the install folder FOLDER as
// typed (ResolveInstallPath) and prints its result and the calling thread's COM state
// afterwards ("com=sta" or "com=none"). With --sta the thread initialises COM as a
// single-threaded apartment first, as a UI thread would have.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

#include "download/shortcut.h"

namespace {

const char* ComState() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(CoGetApartmentType(&type, &qualifier))) {
        return "none";
    }
    return type == APTTYPE_STA || type == APTTYPE_MAINSTA ? "sta" : "other";
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2) {
        std::fprintf(stderr, "usage: shortcut_tool [--sta] FOLDER\n");
        return 2;
    }
    const bool sta = std::wcscmp(argv[1], L"--sta") == 0;
    if (sta && (argc != 3 || FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))) {
        return 2;
    }
    const BOOL result = CreateDesktopShortcut(ResolveInstallPath(argv[sta ? 2 : 1]));
    std::printf("result=%d com=%s\n", result ? 1 : 0, ComState());
    if (sta) {
        CoUninitialize();
    }
    LocalFree(argv);
    return 0;
}
