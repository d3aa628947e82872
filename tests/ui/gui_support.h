// Window helpers of the in-process tests: everything of tools/gui_driver.h, and running a modal
// dialog with a test script inside its message loop.
#pragma once

#include <windows.h>

#include <functional>

#include "tools/gui_driver.h"

class CDialog;

namespace gui {

// Runs `dialog` modally and, once it is up, runs `script` on this thread inside the dialog's
// message loop. A dialog that has not ended 30 s after the script returned is ended with -2, so a
// failing test cannot hang. Returns DoModal's result.
INT_PTR RunScripted(CDialog& dialog, const std::function<void()>& script);

}  // namespace gui
