#include "tools/gui_driver.h"

namespace gui {

namespace {

constexpr UINT kMessageTimeoutMs = 2000;

bool IsDialogClass(HWND hwnd) {
    wchar_t name[16] = {};
    GetClassNameW(hwnd, name, 16);
    return std::wstring(name) == L"#32770";
}

struct Enumeration {
    std::function<bool(HWND)> wanted;
    std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND hwnd, LPARAM lParam) {
    auto* e = reinterpret_cast<Enumeration*>(lParam);
    if (e->wanted(hwnd)) {
        e->found.push_back(hwnd);
    }
    return TRUE;
}

std::vector<HWND> TopLevel(const std::function<bool(HWND)>& wanted) {
    Enumeration e{wanted, {}};
    EnumWindows(&Collect, reinterpret_cast<LPARAM>(&e));
    return e.found;
}

}  // namespace

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    for (;;) {
        if (condition()) {
            return true;
        }
        if (GetTickCount64() >= end) {
            return false;
        }
        Sleep(10);
    }
}

bool PumpUntil(const std::function<bool()>& condition, int timeoutMs) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (condition()) {
            return true;
        }
        if (GetTickCount64() >= end) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
}

std::wstring Text(HWND hwnd) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                             &length)) {
        return L"<no answer>";
    }
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, kMessageTimeoutMs, &copied);
    text.resize(copied);
    return text;
}

std::wstring ItemText(HWND dialog, int id) {
    return Text(GetDlgItem(dialog, id));
}

bool IsReadOnly(HWND edit) {
    return (GetWindowLongPtrW(edit, GWL_STYLE) & ES_READONLY) != 0;
}

std::vector<HWND> OwnedDialogs(HWND owner) {
    return TopLevel([owner](HWND hwnd) {
        return IsWindowVisible(hwnd) && IsDialogClass(hwnd) && GetWindow(hwnd, GW_OWNER) == owner;
    });
}

HWND WaitForOwnedDialog(HWND owner, const std::wstring& caption, int timeoutMs) {
    HWND found = nullptr;
    WaitFor(
        [&] {
            for (HWND hwnd : OwnedDialogs(owner)) {
                if (Text(hwnd) == caption) {
                    found = hwnd;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

HWND OwnedBox(HWND owner) {
    const std::vector<HWND> boxes = OwnedDialogs(owner);
    return boxes.empty() ? nullptr : boxes.front();
}

HWND WaitForOwnedBox(HWND owner, int timeoutMs) {
    HWND box = nullptr;
    WaitFor([&] { return (box = OwnedBox(owner)) != nullptr; }, timeoutMs);
    return box;
}

bool AnswerBox(HWND box, int button, int timeoutMs) {
    // Posted: a sent click would not return while anything modal it opens runs.
    Click(box, button);
    return WaitFor([box] { return !IsWindow(box) || !IsWindowVisible(box); }, timeoutMs);
}

HWND FindProcessDialog(DWORD pid, const std::wstring& caption) {
    const auto found = TopLevel([&](HWND hwnd) {
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        return (pid == 0 || owner == pid) && IsWindowVisible(hwnd) && IsDialogClass(hwnd) &&
               Text(hwnd) == caption;
    });
    return found.empty() ? nullptr : found.front();
}

MessageBoxContent ReadMessageBox(HWND box) {
    MessageBoxContent content;
    content.caption = Text(box);
    // The text of a message box is the static control 0xFFFF.
    content.text = ItemText(box, 0xFFFF);
    for (int id : {IDOK, IDCANCEL, IDYES, IDNO}) {
        if (HWND button = GetDlgItem(box, id); button != nullptr && IsWindowVisible(button)) {
            content.buttons.push_back(id);
        }
    }
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        content.items.push_back(Text(child));
    }
    return content;
}

void Click(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void PressKey(HWND target, UINT vk) {
    const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    PostMessageW(target, WM_KEYDOWN, vk, 1 | (static_cast<LPARAM>(scan) << 16));
    PostMessageW(target, WM_KEYUP, vk, 1 | (static_cast<LPARAM>(scan) << 16) | (3LL << 30));
}

BoxAnswerer::BoxAnswerer(HWND owner, std::vector<int> buttons, int timeoutMs)
    : thread_([this, owner, buttons = std::move(buttons), timeoutMs] {
          for (int button : buttons) {
              const HWND box = WaitForOwnedBox(owner, timeoutMs);
              if (box == nullptr) {
                  return;
              }
              seen_.push_back(ReadMessageBox(box));
              AnswerBox(box, button, timeoutMs);
          }
      }) {}

BoxAnswerer::~BoxAnswerer() {
    join();
}

void BoxAnswerer::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace gui
