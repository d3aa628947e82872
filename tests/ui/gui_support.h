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

// Whether a message sent by another thread is waiting in this thread's queue, not yet
// dispatched: that thread is then blocked in its send. Asking dispatches nothing.
bool SentMessageWaiting();
// Dispatches every message waiting for this thread, sent or posted, until none is left (at most
// 1000), so that whatever was queued has run by the time it returns.
void DispatchWaiting();

// The width and height of `icon`'s image; zero for none.
SIZE IconSize(HICON icon);

}  // namespace gui
