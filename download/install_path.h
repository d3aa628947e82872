// The one path an install works with: the folder the payloads go into is the folder the desktop
// link starts the program in and the folder the program is started from.
#pragma once

#include <string>

// The program's file name in the install folder.
inline constexpr wchar_t kProgramName[] = L"tovek.exe";

struct InstallPath {
    std::wstring folder;   // a full path; a drive's root keeps its backslash ("D:\")
    std::wstring program;  // `folder` joined with kProgramName
};

// `path` as Windows resolves it for every file call (GetFullPathNameW): against the current
// folder when relative, a trailing space or full stop dropped, nothing expanded ("%VAR%" is a
// folder's name). Empty when `path` is empty or cannot be resolved.
std::wstring FullPath(const std::wstring& path);

// The install's paths for the folder as typed: FullPath without a trailing backslash (but a
// drive's root's). Both empty when the folder cannot be resolved.
InstallPath ResolveInstallPath(const std::wstring& typed);

// Starts `path.program` in `path.folder` exactly as they stand: nothing in them is expanded and
// nothing is searched for (CreateProcessW with the full path). False when it does not start.
bool StartProgram(const InstallPath& path);
