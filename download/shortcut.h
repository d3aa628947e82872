// The desktop shortcut to the installed program.
#pragma once

#include <windows.h>

#include <string>

// The link file's name on the desktop, before ".lnk": the program's display name.
inline constexpr wchar_t kShortcutName[] = L"岚朔";

// The folder a program is started in: its path up to the last backslash (empty without one).
std::wstring ProgramFolder(const std::wstring& programPath);

// Writes "<desktop>\岚朔.lnk" pointing at `programPath`, with the working directory set to the
// path up to its last backslash (empty without one) and the description "tovek.exe".
// Initialises COM (STA) for the call only; a thread whose COM is already initialised keeps it.
// TRUE exactly when the link file was saved; FALSE without saving anything when the desktop
// folder cannot be found.
BOOL CreateDesktopShortcut(const wchar_t* programPath);
