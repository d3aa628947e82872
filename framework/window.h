// Command targets with message maps, the window wrapper CWnd, the two control wrappers, and
// the thread object that windows reach beyond themselves.
//
// A message map is a static table per class. BEGIN_MESSAGE_MAP(Class, Base) ties the table to
// its base's, and dispatch searches the class's own table first, then the base's, and so on up
// to CCmdTarget: a derived class takes a message from its base by listing it. Handlers have real
// argument types; each entry macro unpacks WPARAM and LPARAM for its handler.
#pragma once

#include <windows.h>

#include "framework/text.h"

class CCmdTarget;

namespace fw {

// Runs one handler on `target`, which is of the class whose table holds the entry.
using MessageHandler = LRESULT (*)(CCmdTarget& target, WPARAM wParam, LPARAM lParam);

struct MessageMapEntry {
    UINT message;
    UINT code;  // WM_COMMAND only: the notification code (0 for BN_CLICKED and commands)
    UINT id;    // WM_COMMAND only: the control or command id
    MessageHandler handler;  // null ends a table
};

struct MessageMap {
    const MessageMap* (*base)();  // null for the root
    const MessageMapEntry* entries;
};

}  // namespace fw

// clang-format off
#define DECLARE_MESSAGE_MAP()                                                                \
public:                                                                                      \
    const ::fw::MessageMap* GetMessageMap() const override;                                  \
protected:                                                                                   \
    static const ::fw::MessageMap* GetThisMessageMap();

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                               \
    const ::fw::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); }  \
    const ::fw::MessageMap* theClass::GetThisMessageMap() {                                  \
        using ThisClass [[maybe_unused]] = theClass;                                         \
        using TheBaseClass = baseClass;                                                      \
        static const ::fw::MessageMapEntry entries[] = {
#define END_MESSAGE_MAP()                                                                    \
            {0, 0, 0, nullptr}};                                                             \
        static const ::fw::MessageMap map = {&TheBaseClass::GetThisMessageMap, entries};     \
        return &map;                                                                         \
    }

// The entry's handler: a captureless lambda over the class of the table.
#define FW_HANDLER(...)                                                                      \
    [](::CCmdTarget& fwTarget, [[maybe_unused]] WPARAM wParam,                               \
       [[maybe_unused]] LPARAM lParam) -> LRESULT {                                          \
        [[maybe_unused]] auto& self = static_cast<ThisClass&>(fwTarget);                     \
        __VA_ARGS__                                                                          \
    }

// WM_COMMAND with notification code 0 (menu items, accelerators of code 0, BN_CLICKED).
#define ON_COMMAND(id, memberFxn)                                                            \
    {WM_COMMAND, 0, (id), FW_HANDLER((self.*(memberFxn))(); return 0;)},
#define ON_BN_CLICKED(id, memberFxn)                                                         \
    {WM_COMMAND, BN_CLICKED, (id), FW_HANDLER((self.*(memberFxn))(); return 0;)},
#define ON_WM_SYSCOMMAND()                                                                   \
    {WM_SYSCOMMAND, 0, 0,                                                                    \
     FW_HANDLER(self.OnSysCommand(static_cast<UINT>(wParam), lParam); return 0;)},
#define ON_WM_PAINT()                                                                        \
    {WM_PAINT, 0, 0, FW_HANDLER(self.OnPaint(); return 0;)},
#define ON_WM_QUERYDRAGICON()                                                                \
    {WM_QUERYDRAGICON, 0, 0,                                                                 \
     FW_HANDLER(return reinterpret_cast<LRESULT>(self.OnQueryDragIcon());)},
#define ON_WM_TIMER()                                                                        \
    {WM_TIMER, 0, 0, FW_HANDLER(self.OnTimer(static_cast<UINT_PTR>(wParam)); return 0;)},
// A message whose number is known only at run time (RegisterWindowMessage): `message` is read
// once, when the table is first used; the handler takes WPARAM and LPARAM and returns LRESULT.
#define ON_REGISTERED_MESSAGE(message, memberFxn)                                            \
    {(message), 0, 0, FW_HANDLER(return (self.*(memberFxn))(wParam, lParam);)},
// clang-format on

// Anything that takes messages through a message map: windows and the thread object.
class CCmdTarget {
  public:
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

    virtual const fw::MessageMap* GetMessageMap() const { return GetThisMessageMap(); }

    // Runs the handler of the first matching entry of this object's maps. False when no entry
    // takes the message.
    bool DispatchToMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  protected:
    // The root table: empty.
    static const fw::MessageMap* GetThisMessageMap();
};

// A window handle with the operations the dialogs use. The wrapper does not own the window.
class CWnd : public CCmdTarget {
  public:
    CWnd() = default;
    ~CWnd() override = default;

    HWND GetSafeHwnd() const { return m_hWnd; }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL EnableWindow(BOOL bEnable = TRUE) const;
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    void GetClientRect(LPRECT rect) const;
    void SetWindowText(LPCWSTR text) const;
    void GetWindowText(CString& text) const;
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer = nullptr) const;
    BOOL KillTimer(UINT_PTR nIDEvent) const;
    // The window's system menu, or null. The menu belongs to the window.
    HMENU GetSystemMenu(BOOL bRevert) const { return ::GetSystemMenu(m_hWnd, bRevert); }
    HICON SetIcon(HICON hIcon, BOOL bBigIcon) const;
    // A message box owned by this window.
    int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = MB_OK) const;

    HWND m_hWnd = nullptr;

  protected:
    // Leaves the message being handled to the system's default handling, which runs once the
    // handler has returned.
    void Default();
    // The default handlers a derived class's map entry falls back on.
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    void OnTimer(UINT_PTR nIDEvent);

    // Dispatches through the maps; WM_COMMAND that no map of the window takes goes on to the
    // map of the calling thread's thread object (AfxGetThread), as menu commands reach the
    // application. False when nobody took the message or a handler called Default().
    bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  private:
    // One per message being handled; nested messages (a modal box opened by a handler) stack.
    struct MessageFrame {
        bool toDefault = false;
        MessageFrame* outer = nullptr;
    };
    MessageFrame* m_pFrame = nullptr;
};

// The thread that runs windows: its main window, and the last map a command is offered to. The
// application object (CWinApp) is the program's one thread object.
class CWinThread : public CCmdTarget {
  public:
    // Records the calling thread as the object's thread; the first thread object constructed
    // is the one AfxGetThread finds.
    CWinThread();
    ~CWinThread() override;

    // The thread's main window, or when it has none a wrapper of the thread's active window
    // (whose handle is null when there is none).
    CWnd* GetMainWnd();

    // Owns dialogs made without a parent; forgotten when its window is destroyed.
    CWnd* m_pMainWnd = nullptr;
    DWORD m_nThreadID;

  private:
    CWnd m_wndActive;
};

// The thread object of the calling thread: the application on the thread that constructed it,
// null on every other thread.
CWinThread* AfxGetThread();

class CEdit : public CWnd {
  public:
    BOOL SetReadOnly(BOOL bReadOnly = TRUE) const {
        return static_cast<BOOL>(SendMessage(EM_SETREADONLY, bReadOnly ? TRUE : FALSE, 0));
    }
};

class CButton : public CWnd {};

// The device context of one WM_PAINT, released on every path.
class CPaintDC {
  public:
    explicit CPaintDC(CWnd* wnd) : m_hWndOwner(wnd->m_hWnd) {
        m_hDC = ::BeginPaint(m_hWndOwner, &m_ps);
    }
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
    ~CPaintDC() { ::EndPaint(m_hWndOwner, &m_ps); }

    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON hIcon) const { return ::DrawIcon(m_hDC, x, y, hIcon); }

    HDC m_hDC = nullptr;
    PAINTSTRUCT m_ps{};

  private:
    HWND m_hWndOwner;
};
