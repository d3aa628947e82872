// Where the process may load DLLs from. A web installer runs from a Downloads folder that holds
// whatever else was ever saved there; Windows looks in the exe's own folder first for every DLL
// that is not a KnownDLL, so a DLL planted there under a system name would run inside the
// installer. The layer's wWinMain narrows the search before anything else happens.
#pragma once

#include <windows.h>

namespace framework {

// How far the search could be narrowed.
enum class DllSearch {
    kSystem32Only,  // SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)
    kNoCurrentDir,  // only SetDllDirectoryW(L""): the current folder is out, the exe's is not
    kUnchanged,     // neither call succeeded
};

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

// From here on every DLL loaded by name, by our code or by a system DLL on our behalf, comes
// from System32 only. SetDefaultDllDirectories is looked up at run time: Windows 7 has it only
// with update KB2533623; without it, SetDllDirectoryW(L"") at least takes the current folder
// out of the search. Loads nothing itself (kernel32 is in every process).
DllSearch RestrictDllSearch();

// The same with the SetDefaultDllDirectories entry given; null behaves as on a Windows 7
// without it.
DllSearch RestrictDllSearch(SetDefaultDllDirectoriesFn setDefaultDllDirectories);

}  // namespace framework
