#include "framework/window.h"

namespace {

// Set while the first thread object exists: during static initialisation by the application
// object's construction, cleared only at exit, so a thread still running then finds it or null.
CWinThread* g_thread = nullptr;

bool Takes(const fw::MessageMapEntry& entry, UINT message, WPARAM wParam) {
    if (entry.message != message) {
        return false;
    }
    if (message != WM_COMMAND) {
        return true;
    }
    return HIWORD(wParam) == entry.code && LOWORD(wParam) == entry.id;
}

// The first entry, in `map` and then in its bases, that takes the message; null when none does.
const fw::MessageMapEntry* FindMessageEntry(const fw::MessageMap* map, UINT message,
                                            WPARAM wParam) {
    for (; map != nullptr; map = map->base != nullptr ? map->base() : nullptr) {
        for (const fw::MessageMapEntry* e = map->entries; e->handler != nullptr; ++e) {
            if (Takes(*e, message, wParam)) {
                return e;
            }
        }
    }
    return nullptr;
}

}  // namespace

const fw::MessageMap* CCmdTarget::GetThisMessageMap() {
    static const fw::MessageMapEntry entries[] = {{0, 0, 0, nullptr}};
    static const fw::MessageMap map = {nullptr, entries};
    return &map;
}

bool CCmdTarget::DispatchToMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    const fw::MessageMapEntry* entry = FindMessageEntry(GetMessageMap(), message, wParam);
    if (entry == nullptr) {
        return false;
    }
    result = entry->handler(*this, wParam, lParam);
    return true;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::EnableWindow(BOOL bEnable) const {
    return ::EnableWindow(m_hWnd, bEnable);
}

void CWnd::GetClientRect(LPRECT rect) const {
    if (!::GetClientRect(m_hWnd, rect)) {
        *rect = RECT{};
    }
}

void CWnd::SetWindowText(LPCWSTR text) const {
    ::SetWindowTextW(m_hWnd, text);
}

void CWnd::GetWindowText(CString& text) const {
    const int length = ::GetWindowTextLengthW(m_hWnd);
    std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(m_hWnd, buffer.data(), length + 1);
    text = CString(buffer.data(), copied);
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer) const {
    return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) const {
    return ::KillTimer(m_hWnd, nIDEvent);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) const {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) const {
    return ::MessageBoxW(m_hWnd, text, caption, type);
}

void CWnd::Default() {
    if (m_pFrame != nullptr) {
        m_pFrame->toDefault = true;
    }
}

void CWnd::OnSysCommand(UINT, LPARAM) {
    Default();
}
void CWnd::OnPaint() {
    Default();
}
void CWnd::OnTimer(UINT_PTR) {
    Default();
}

bool CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    MessageFrame frame;
    frame.outer = m_pFrame;
    m_pFrame = &frame;
    bool handled = DispatchToMap(message, wParam, lParam, result);
    if (!handled && message == WM_COMMAND) {
        if (CWinThread* thread = AfxGetThread()) {
            handled = thread->DispatchToMap(message, wParam, lParam, result);
        }
    }
    m_pFrame = frame.outer;
    return handled && !frame.toDefault;
}

CWinThread::CWinThread() : m_nThreadID(::GetCurrentThreadId()) {
    if (g_thread == nullptr) {
        g_thread = this;
    }
}

CWinThread::~CWinThread() {
    if (g_thread == this) {
        g_thread = nullptr;
    }
}

CWnd* CWinThread::GetMainWnd() {
    if (m_pMainWnd != nullptr) {
        return m_pMainWnd;
    }
    m_wndActive.m_hWnd = ::GetActiveWindow();
    return &m_wndActive;
}

CWinThread* AfxGetThread() {
    CWinThread* thread = g_thread;
    return thread != nullptr && thread->m_nThreadID == ::GetCurrentThreadId() ? thread : nullptr;
}
