// The system's folder dialog.
#pragma once

#include "framework/text.h"

// Shows the common item dialog in folder mode, owned by the calling thread's main window, and
// returns the chosen folder's file-system path exactly as the system gives it (a drive's root
// with its backslash). Empty on cancel, on any failure, and for a choice with no file-system
// path. Initialises COM for the call only. UI thread only.
CString PickFolder();
