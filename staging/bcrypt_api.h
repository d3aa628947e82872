// BCrypt, taken from System32 at run time (win32/system_dll.h): bcrypt.dll is not a KnownDLL, so
// the digest code calls it through this table instead of importing it.
#pragma once

#include <windows.h>

#include <bcrypt.h>

#include "win32/system_dll.h"

namespace staging {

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

}  // namespace staging
