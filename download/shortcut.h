// The desktop shortcut to the installed program.
#pragma once

#include <windows.h>

#include "download/install_path.h"

// The link file's name on the desktop, before ".lnk": the program's display name.
inline constexpr wchar_t kShortcutName[] = L"岚朔";

// Writes "<desktop>\岚朔.lnk" pointing at `path.program`, started in `path.folder`, with the
// description "tovek.exe". The target is given as the shell's item for the file, never as text
// the shell would expand ("%VAR%"), so the program must exist. The link is written under a
// fresh name in the desktop folder and then moved over the name "岚朔.lnk", replacing what had
// that name as the name it is: a link there is replaced, never written through. Initialises
// COM (STA) for the call only; a thread whose COM is already initialised keeps it.
// TRUE exactly when the link stands under its name; FALSE, with nothing of ours left and
// nothing changed, when the desktop folder cannot be found, a folder holds the name, or the
// program is not there.
BOOL CreateDesktopShortcut(const InstallPath& path);
