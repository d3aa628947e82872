// dll_search_probe MODE NAME: narrows the DLL search as MODE says, then loads NAME by name alone
// and prints where it came from ("loaded <path>") or "not loaded".
//   none       the search as Windows sets it up
//   restrict   framework::RestrictDllSearch(), as the installer's entry does
//   fallback   the same as where SetDefaultDllDirectories is missing
#include <windows.h>

#include <cstdio>
#include <string>

#include "framework/dll_search.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::printf("usage: dll_search_probe none|restrict|fallback NAME\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    if (mode == L"restrict") {
        std::printf("search: %d\n", static_cast<int>(framework::RestrictDllSearch()));
    } else if (mode == L"fallback") {
        std::printf("search: %d\n", static_cast<int>(framework::RestrictDllSearch(nullptr)));
    } else if (mode != L"none") {
        std::printf("unknown mode\n");
        return 2;
    }
    HMODULE module = LoadLibraryW(argv[2]);
    if (module == nullptr) {
        std::printf("not loaded\n");
        return 0;
    }
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    std::printf("loaded %ls\n", path);
    return 0;
}
