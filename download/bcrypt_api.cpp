#include "download/bcrypt_api.h"

#include <string>

#include "download/path_text.h"
#include "win32/scoped_win.h"

namespace download {

namespace {

HMODULE LoadByFullPath(const wchar_t* name) {
    wchar_t dir[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return nullptr;
    }
    const std::wstring path = JoinPath(std::wstring(dir, length), name);
    return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <typename Fn>
void Bind(HMODULE module, const char* name, Fn& entry) {
    entry = win::ProcAddress<Fn>(module, name);
}

}  // namespace

HMODULE LoadSystemDll(const wchar_t* name, SystemDllRoute route) {
    if (route == SystemDllRoute::kSearchFlag) {
        HMODULE module = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        // Windows without the search flags refuses them as an invalid parameter.
        if (module != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER) {
            return module;
        }
    }
    return LoadByFullPath(name);
}

BcryptApi BindBcrypt(HMODULE module) {
    BcryptApi api;
    if (module == nullptr) {
        return api;
    }
    Bind(module, "BCryptOpenAlgorithmProvider", api.OpenAlgorithmProvider);
    Bind(module, "BCryptCloseAlgorithmProvider", api.CloseAlgorithmProvider);
    Bind(module, "BCryptCreateHash", api.CreateHash);
    Bind(module, "BCryptHashData", api.HashData);
    Bind(module, "BCryptFinishHash", api.FinishHash);
    Bind(module, "BCryptDestroyHash", api.DestroyHash);
    if (api.OpenAlgorithmProvider == nullptr || api.CloseAlgorithmProvider == nullptr ||
        api.CreateHash == nullptr || api.HashData == nullptr || api.FinishHash == nullptr ||
        api.DestroyHash == nullptr) {
        return BcryptApi{};
    }
    return api;
}

const BcryptApi& Bcrypt() {
    // A function-local static: bound once, safely, by whichever thread asks first. A module
    // that binds is never released (see the header).
    static const BcryptApi api = [] {
        win::UniqueModule module(LoadSystemDll(L"bcrypt.dll"));
        const BcryptApi bound = BindBcrypt(module.get());
        if (bound.loaded()) {
            module.release();  // kept for the life of the process
        }
        return bound;
    }();
    return api;
}

}  // namespace download
