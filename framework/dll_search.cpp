#include "framework/dll_search.h"

#include "win32/scoped_win.h"

namespace framework {

DllSearch RestrictDllSearch() {
    SetDefaultDllDirectoriesFn setDefault = nullptr;
    if (HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll")) {
        setDefault =
            win::ProcAddress<SetDefaultDllDirectoriesFn>(kernel32, "SetDefaultDllDirectories");
    }
    return RestrictDllSearch(setDefault);
}

DllSearch RestrictDllSearch(SetDefaultDllDirectoriesFn setDefaultDllDirectories) {
    if (setDefaultDllDirectories != nullptr &&
        setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        return DllSearch::kSystem32Only;
    }
    if (::SetDllDirectoryW(L"")) {
        return DllSearch::kNoCurrentDir;
    }
    return DllSearch::kUnchanged;
}

}  // namespace framework
