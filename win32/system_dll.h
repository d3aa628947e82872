// DLLs taken from System32 at run time. A DLL that is not a KnownDLL, imported statically, would
// be looked for in the exe's own folder (a Downloads folder) before any of our code could narrow
// the search, so the calls we need from such DLLs (BCrypt, WinHTTP) go through tables bound
// here instead.
#pragma once

#include <windows.h>

#include "win32/scoped_win.h"

namespace win {

// How a DLL is taken from the system folder.
enum class SystemDllRoute {
    // LoadLibraryExW with LOAD_LIBRARY_SEARCH_SYSTEM32, or kFullPath where Windows refuses
    // that flag (Windows 7 without update KB2533623).
    kSearchFlag,
    // The full path from GetSystemDirectoryW, with the DLL's own dependencies also looked for
    // there first (LOAD_WITH_ALTERED_SEARCH_PATH).
    kFullPath,
};

// LoadLibraryExW's type: the loader LoadSystemDll calls, which a test may stand in for (a
// Windows 7 without the update, which refuses the search flags).
using LoadLibraryExFn = HMODULE(WINAPI*)(LPCWSTR, HANDLE, DWORD);

// `name` (a file name such as L"bcrypt.dll") from the system folder only: never from the exe's
// folder, the current folder or PATH. Null when it cannot be loaded from there. The caller owns
// the reference (FreeLibrary).
HMODULE LoadSystemDll(const wchar_t* name, SystemDllRoute route = SystemDllRoute::kSearchFlag,
                      LoadLibraryExFn load = ::LoadLibraryExW);

// Fills a table of entry points from one module, all or none:
//     ProcTable bind(module);
//     bind(api.Open, "Open");
//     ...
//     return bind.complete() ? api : Api{};
class ProcTable {
  public:
    explicit ProcTable(HMODULE module) : module_(module), complete_(module != nullptr) {}

    template <typename Fn>
    void operator()(Fn& entry, const char* name) {
        entry = module_ != nullptr ? ProcAddress<Fn>(module_, name) : nullptr;
        complete_ = complete_ && entry != nullptr;
    }
    // True when the module was there and every entry asked for was found.
    bool complete() const { return complete_; }

  private:
    HMODULE module_;
    bool complete_;
};

// The process's table for System32's `dll`, bound by `bind(module)` (a table, all null when
// incomplete; `loaded()` tells) on first use from any thread. A module whose table binds stays
// loaded for the life of the process: a call into it may still be running on another thread
// while the process ends. Each table type is bound once, so call it from one function per DLL.
template <typename Table, typename Bind>
const Table& SystemTable(const wchar_t* dll, Bind bind) {
    static const Table table = [&] {
        UniqueModule module(LoadSystemDll(dll));
        const Table bound = bind(module.get());
        if (bound.loaded()) {
            module.release();  // kept for the life of the process
        }
        return bound;
    }();
    return table;
}

}  // namespace win
