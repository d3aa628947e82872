#include "framework/dll_search.h"

namespace framework {

DllSearch RestrictDllSearch() {
    SetDefaultDllDirectoriesFn setDefault = nullptr;
    if (HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll")) {
        // Through void(*)(): a FARPROC converts to any function pointer type only that way
        // without a cast-function-type warning.
        setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
            reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, "SetDefaultDllDirectories")));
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
