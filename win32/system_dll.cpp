#include "win32/system_dll.h"

#include <string>

#include "win32/path_text.h"

namespace win {

namespace {

HMODULE LoadByFullPath(const wchar_t* name, LoadLibraryExFn load) {
    wchar_t dir[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return nullptr;
    }
    const std::wstring path = JoinPath(std::wstring(dir, length), name);
    return load(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

HMODULE LoadSystemDll(const wchar_t* name, SystemDllRoute route, LoadLibraryExFn load) {
    if (route == SystemDllRoute::kSearchFlag) {
        HMODULE module = load(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        // Windows without the search flags refuses them as an invalid parameter.
        if (module != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER) {
            return module;
        }
    }
    return LoadByFullPath(name, load);
}

}  // namespace win
