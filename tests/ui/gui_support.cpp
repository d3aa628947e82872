#include "gui_support.h"

#include "framework/dialog.h"

namespace gui {

namespace {

thread_local const std::function<void()>* t_script = nullptr;
thread_local CDialog* t_dialog = nullptr;
thread_local UINT_PTR t_watchdog = 0;
constexpr int kWatchdogMs = 30000;

void CALLBACK Watchdog(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (t_dialog != nullptr && t_dialog->m_hWnd != nullptr && !t_dialog->HasEnded()) {
        t_dialog->EndDialog(-2);
    }
}

void CALLBACK RunScript(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (t_script != nullptr) {
        const std::function<void()>* script = t_script;
        t_script = nullptr;
        (*script)();
    }
    t_watchdog = SetTimer(nullptr, 0, kWatchdogMs, &Watchdog);
}

}  // namespace

INT_PTR RunScripted(CDialog& dialog, const std::function<void()>& script) {
    // A script may run a dialog of its own: the outer one's state comes back afterwards.
    CDialog* const outerDialog = t_dialog;
    const UINT_PTR outerWatchdog = t_watchdog;
    t_watchdog = 0;
    t_script = &script;
    t_dialog = &dialog;
    // A thread timer: its first tick comes from inside the dialog's modal loop.
    const UINT_PTR timer = SetTimer(nullptr, 0, 1, &RunScript);
    const INT_PTR result = dialog.DoModal();
    KillTimer(nullptr, timer);
    if (t_watchdog != 0) {
        KillTimer(nullptr, t_watchdog);
        t_watchdog = 0;
    }
    t_script = nullptr;
    t_dialog = outerDialog;
    t_watchdog = outerWatchdog;
    return result;
}

bool SentMessageWaiting() {
    return (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0;
}

void DispatchWaiting() {
    MSG msg;
    for (int i = 0; i < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

SIZE IconSize(HICON icon) {
    ICONINFO info{};
    if (icon == nullptr || !::GetIconInfo(icon, &info)) {
        return {};
    }
    BITMAP bits{};
    ::GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bits, &bits);
    // A monochrome icon's mask holds the AND and the XOR image one above the other.
    const LONG height = info.hbmColor != nullptr ? bits.bmHeight : bits.bmHeight / 2;
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    return {bits.bmWidth, height};
}

}  // namespace gui
