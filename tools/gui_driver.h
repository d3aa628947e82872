// Driving windows as a user would, from this process or another: bounded waits, finding and
// reading dialogs and message boxes, clicks and keys. Shared by the outside driver
// (drive_installer) and the tests' window helpers, so both find and press things the same way.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace gui {

// Polls `condition` every 10 ms until it holds or `timeoutMs` passes.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs);
// The same on a thread with windows: dispatches its messages between polls.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs);
// Dispatches the calling thread's messages for `ms`.
void Pump(int ms);

// A window's text through WM_GETTEXT (works across processes); bounded.
std::wstring Text(HWND hwnd);
std::wstring ItemText(HWND dialog, int id);
bool IsReadOnly(HWND edit);

// Visible top-level dialogs (class #32770) owned by `owner`.
std::vector<HWND> OwnedDialogs(HWND owner);
// The first owned dialog with caption `caption`, waiting up to `timeoutMs`; null when none came.
HWND WaitForOwnedDialog(HWND owner, const std::wstring& caption, int timeoutMs);
// The first visible dialog owned by `owner` (a message box, the About box), or null.
HWND OwnedBox(HWND owner);
// The same, waiting up to `timeoutMs`; null when none came.
HWND WaitForOwnedBox(HWND owner, int timeoutMs);
// Clicks `button` of `box` and waits up to `timeoutMs` for it to close or hide, so that a next
// wait cannot find it again as it goes. False when it stayed.
bool AnswerBox(HWND box, int button, int timeoutMs = 5000);
// The visible top-level dialog of process `pid` (of any process when 0) with caption `caption`,
// or null.
HWND FindProcessDialog(DWORD pid, const std::wstring& caption);

struct MessageBoxContent {
    std::wstring caption;
    std::wstring text;                // a message box's text (its static 0xFFFF)
    std::vector<int> buttons;         // of IDOK, IDCANCEL, IDYES, IDNO, in that order
    std::vector<std::wstring> items;  // the texts of all its controls, in child order
};
MessageBoxContent ReadMessageBox(HWND box);

// Posts a click of button `id` of `dialog`, as the button itself would send it. Posted, so a
// click that opens a modal window does not block the caller.
void Click(HWND dialog, int id);
// Posts a key press and release to `target`, as the keyboard would deliver it.
void PressKey(HWND target, UINT vk);

// On another thread: for each of `buttons` in turn, waits up to `timeoutMs` for a dialog owned
// by `owner` (a message box, the About box), records what it showed, clicks the button and waits
// for it to go. join() before reading `seen`.
class BoxAnswerer {
  public:
    BoxAnswerer(HWND owner, std::vector<int> buttons, int timeoutMs = 10000);
    ~BoxAnswerer();
    BoxAnswerer(const BoxAnswerer&) = delete;
    BoxAnswerer& operator=(const BoxAnswerer&) = delete;

    void join();
    // One entry per dialog that appeared.
    const std::vector<MessageBoxContent>& seen() const { return seen_; }

  private:
    std::thread thread_;
    std::vector<MessageBoxContent> seen_;
};

}  // namespace gui
