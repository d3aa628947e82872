// BCrypt, taken from System32 at run time. bcrypt.dll is not a KnownDLL: imported statically it
// would be looked for in the exe's own folder (a Downloads folder) before any of our code could
// narrow the search, so the digest code calls it through this table instead.
#pragma once

#include <windows.h>

#include <bcrypt.h>

namespace download {

// How a DLL is taken from the system folder.
enum class SystemDllRoute {
    // LoadLibraryExW with LOAD_LIBRARY_SEARCH_SYSTEM32, or kFullPath where Windows refuses
    // that flag (Windows 7 without update KB2533623).
    kSearchFlag,
    // The full path from GetSystemDirectoryW, with the DLL's own dependencies also looked for
    // there first (LOAD_WITH_ALTERED_SEARCH_PATH).
    kFullPath,
};

// `name` (a file name such as L"bcrypt.dll") from the system folder only: never from the exe's
// folder, the current folder or PATH. Null when it cannot be loaded from there. The caller owns
// the reference (FreeLibrary).
HMODULE LoadSystemDll(const wchar_t* name, SystemDllRoute route = SystemDllRoute::kSearchFlag);

// The BCrypt calls the digest code makes.
struct BcryptApi {
    decltype(&::BCryptOpenAlgorithmProvider) OpenAlgorithmProvider = nullptr;
    decltype(&::BCryptCloseAlgorithmProvider) CloseAlgorithmProvider = nullptr;
    decltype(&::BCryptCreateHash) CreateHash = nullptr;
    decltype(&::BCryptHashData) HashData = nullptr;
    decltype(&::BCryptFinishHash) FinishHash = nullptr;
    decltype(&::BCryptDestroyHash) DestroyHash = nullptr;

    // True when every entry is set; a table is either complete or all null.
    bool loaded() const { return OpenAlgorithmProvider != nullptr; }
};

// The entries of a loaded bcrypt.dll; all null when `module` is null or lacks one of them.
BcryptApi BindBcrypt(HMODULE module);

// The process's table, bound on first use (from any thread) to System32's bcrypt.dll, which
// then stays loaded for the life of the process: a digest may still be running on the worker
// while the process ends. All null when bcrypt.dll cannot be loaded from System32.
const BcryptApi& Bcrypt();

}  // namespace download
