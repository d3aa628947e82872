// The installer dialog's rules that need no window: the folder it proposes, the status-line
// rotation and the position of the icon drawn when the dialog is minimised.
#pragma once

#include "framework/text.h"
#include "ui/texts.h"

namespace ui {

// The status text one TIMER_STATUS tick after `current`: the base text gains a full stop up to
// three, and anything else (three full stops, the empty text, a foreign text) becomes the base
// text. Compared as whole strings.
CString NextStatusText(const CString& current);

// The folder proposed for the install: the installer's own folder + "\tovek"; empty when that
// folder is not known (its path could not be read whole), rather than a folder elsewhere.
CString ProposedInstallDir(const CString& moduleDir);

// Where an icon of `iconExtent` starts so it is centred in `extent`: (extent - iconExtent + 1)
// / 2, a division that truncates toward zero (a client width of 0 and an icon of 32 give -15).
int CenteredIconOffset(int extent, int iconExtent);

}  // namespace ui
