// The desktop shortcut to the installed program.
#pragma once

#include <windows.h>

// The link file's name on the desktop, before ".lnk": the program's display name.
inline constexpr wchar_t kShortcutName[] = L"岚朔";

// Writes "<desktop>\岚朔.lnk" pointing at `programPath`, with the working directory set to the
// path up to its last backslash (empty without one) and the description "tovek.exe".
// Initialises COM (STA) for the call only; a thread whose COM is already initialised keeps it.
// TRUE exactly when the link file was saved.
BOOL CreateDesktopShortcut(const wchar_t* programPath);
