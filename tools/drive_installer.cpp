// drive_installer COMMAND [ARGS]: finds the running installer's dialog from outside and does
// one thing to it, as a user would, so scripts can drive a whole install on a virtual display.
//
//   wait-dialog SECS     wait for the dialog; print its state
//   state                print the dialog's state
//   set-dir TEXT         put TEXT into the folder edit box
//   click ID             click the button with this control id (1 = 安装, 1001 = 浏览...)
//   wait-box SECS        wait for a message box owned by the dialog; print caption, text, the
//                        buttons' labels, and which of the installer's boxes it is:
//                        "box: create-folder", "box: create-failed", "box: start-question"
//                        or "box: other"
//   answer yes|no SECS   wait for a message box, answer it and wait for it to close
//   timed-click ID SECS  click the button, wait for a message box or for the dialog to close,
//                        print "ms: N", the time from the click to either (what a benchmark
//                        times, without the start-up of a second process inside it); 1 when
//                        no box showed
//   no-box SECS          fail if a message box shows before the dialog closes or SECS pass
//   watch SECS           sample every 20 ms until the dialog closes or SECS pass; print each
//                        change of the status line with its time ("<ms> ms: step N" for the
//                        busy text with N full stops, "empty", or "other <text>"), and whether
//                        the edit box stayed read-only and both buttons disabled while it was
//                        busy
//   cancel | close       Esc (IDCANCEL), or the caption's close box (SC_CLOSE)
//   wait-closed SECS     wait until the dialog has gone
//   kill                 end the installer's process at once (TerminateProcess)
//   timed-end cancel|close SECS
//                        as cancel or close, then wait (at most SECS) for the installer's
//                        process to end; print "key: <local time>" (as the installer's log
//                        stamps its lines) and "ms: N", the time from the key to the process's
//                        end, measured here so the start-up of this process is not inside it;
//                        1 when the process outlived SECS
//   tamper DIR           try, as another process, to open each staged file (*.part) in DIR
//                        for writing, to delete it and to rename it; 0 when at least one was
//                        found and every attempt was refused
//   scan DIR SECS        as a virus scanner would: keep opening every file in DIR for reading
//                        while the installer runs, hold what opened until the installer's
//                        process has ended (at most SECS), then let go; prints what it held
//   hold FILE SECS       as a scanner that shares no deletion would: keep FILE open, so nobody
//                        can rename or delete it, until the installer's process has ended (at
//                        most SECS)
//   codepages            print the system's OEM and ANSI code pages (no dialog needed)
//   layout               print the dialog's DPI ("dpi: N"), its window on the screen ("window: X Y
//                        W H"), its client area ("client: W H") and each visible control
//                        ("control ID KIND X Y W H TEXT-WIDTH", client coordinates, -1 for no
//                        label); then each fault ("fault: ..."): a control out of the client
//                        area, two that overlap, a label wider than its control; 0 when none
// Exit code 0 when the command did what it says, 1 when not, 2 for wrong usage.
// Window finding and pressing is tools/gui_driver.h, as in the tests; the control ids and texts
// are the installer's own (res/resource.h, ui/texts.h).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "res/resource.h"
#include "tools/dialog_layout.h"
#include "tools/gui_driver.h"
#include "ui/texts.h"
#include "win32/scoped_win.h"

namespace {

void Print(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

HWND FindDialog() {
    return gui::FindProcessDialog(0, ui::kInstallCaption);
}

HWND FindBox() {
    const HWND dialog = FindDialog();
    if (dialog == nullptr) {
        return nullptr;
    }
    return gui::OwnedBox(dialog);
}

HWND WaitFor(HWND (*find)(), double seconds) {
    HWND found = nullptr;
    gui::WaitFor(
        [&] {
            found = find();
            return found != nullptr;
        },
        static_cast<int>(seconds * 1000));
    return found;
}

// Which of the installer's message boxes `box` is, by caption and text.
const wchar_t* BoxName(const gui::MessageBoxContent& box) {
    const struct {
        const wchar_t* name;
        const wchar_t* text;
    } known[] = {
        {L"create-folder", ui::kAskCreateFolder},
        {L"create-failed", ui::kCreateFolderFailed},
        {L"start-question", ui::kStartQuestion},
    };
    for (const auto& k : known) {
        if (box.caption == ui::kBoxCaption && box.text == k.text) {
            return k.name;
        }
    }
    return L"other";
}

// The status line as a step of the busy animation: "step N" for the base text with N full
// stops, "empty", or "other <text>".
std::wstring StatusStep(const std::wstring& status) {
    if (status.empty()) {
        return L"empty";
    }
    const std::wstring base = ui::kStatusBase;
    for (int dots = 0; dots <= 3; ++dots) {
        if (status == base + std::wstring(static_cast<std::size_t>(dots), L'.')) {
            return L"step " + std::to_wstring(dots);
        }
    }
    return L"other " + status;
}

struct State {
    std::wstring dir, status;
    bool readOnly = false, browseEnabled = false, installEnabled = false;
    bool operator==(const State&) const = default;
};

State Read(HWND dlg) {
    State s;
    s.dir = gui::ItemText(dlg, IDC_INSTALL_DIR);
    s.status = gui::ItemText(dlg, IDC_STATUS);
    s.readOnly = gui::IsReadOnly(GetDlgItem(dlg, IDC_INSTALL_DIR));
    s.browseEnabled = IsWindowEnabled(GetDlgItem(dlg, IDC_BROWSE)) != 0;
    s.installEnabled = IsWindowEnabled(GetDlgItem(dlg, IDOK)) != 0;
    return s;
}

void PrintState(HWND dlg) {
    const State s = Read(dlg);
    Print(L"dir: " + s.dir);
    Print(L"status: " + s.status);
    Print(std::wstring(L"edit: ") + (s.readOnly ? L"read-only" : L"writable"));
    Print(std::wstring(L"browse: ") + (s.browseEnabled ? L"enabled" : L"disabled"));
    Print(std::wstring(L"install: ") + (s.installEnabled ? L"enabled" : L"disabled"));
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(dlg, nullptr), &info) && info.hwndFocus) {
        Print(L"focus: " + std::to_wstring(GetDlgCtrlID(info.hwndFocus)));
    }
}

int Fail(const wchar_t* what) {
    Print(std::wstring(L"FAIL: ") + what);
    return 1;
}

int Watch(HWND dlg, double seconds) {
    const ULONGLONG start = GetTickCount64();
    const ULONGLONG end = start + static_cast<ULONGLONG>(seconds * 1000);
    State last;
    bool first = true;
    bool lockedWhileBusy = true;
    while (IsWindow(dlg) && GetTickCount64() < end) {
        const State s = Read(dlg);
        if (!IsWindow(dlg)) {
            break;
        }
        if (!s.status.empty() && (!s.readOnly || s.browseEnabled || s.installEnabled)) {
            lockedWhileBusy = false;
        }
        if (first || s.status != last.status) {
            Print(std::to_wstring(GetTickCount64() - start) + L" ms: " + StatusStep(s.status));
        }
        last = s;
        first = false;
        Sleep(20);
    }
    Print(std::wstring(L"locked while busy: ") + (lockedWhileBusy ? L"yes" : L"no"));
    Print(std::wstring(L"dialog: ") + (IsWindow(dlg) ? L"open" : L"closed"));
    return 0;
}

std::vector<std::wstring> FilesIn(const std::wstring& dir, const wchar_t* pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const win::UniqueFindHandle find(FindFirstFileW((dir + L"\\" + pattern).c_str(), &found));
    if (!find.valid()) {
        return names;
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            names.push_back(found.cFileName);
        }
    } while (FindNextFileW(find.get(), &found));
    return names;
}

int Tamper(const std::wstring& dir) {
    const std::vector<std::wstring> staged = FilesIn(dir, L"*.part");
    if (staged.empty()) {
        return Fail(L"no staged file found");
    }
    bool refused = true;
    for (const std::wstring& name : staged) {
        const std::wstring path = dir + L"\\" + name;
        const bool opened =
            win::UniqueHandle(CreateFileW(path.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr))
                .valid();
        const bool deleted = DeleteFileW(path.c_str()) != 0;
        const bool moved = MoveFileExW(path.c_str(), (path + L".moved").c_str(), 0) != 0;
        Print(name + L": write " + (opened ? L"opened" : L"refused") + L", delete " +
              (deleted ? L"done" : L"refused") + L", rename " + (moved ? L"done" : L"refused"));
        refused = refused && !opened && !deleted && !moved;
    }
    return refused ? 0 : Fail(L"another process could change a staged file");
}

int Scan(HWND dlg, const std::wstring& dir, double seconds) {
    DWORD pid = 0;
    GetWindowThreadProcessId(dlg, &pid);
    const win::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!process.valid()) {
        return Fail(L"cannot watch the installer's process");
    }
    std::vector<std::pair<std::wstring, win::UniqueHandle>> held;
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    while (WaitForSingleObject(process.get(), 5) == WAIT_TIMEOUT && GetTickCount64() < end) {
        for (const std::wstring& name : FilesIn(dir, L"*")) {
            bool have = false;
            for (const auto& h : held) {
                have = have || h.first == name;
            }
            if (have) {
                continue;
            }
            win::UniqueHandle r(CreateFileW((dir + L"\\" + name).c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
            if (r.valid()) {
                held.emplace_back(name, std::move(r));
            }
        }
    }
    const bool ended = WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
    Sleep(300);  // past the installer's end, as a slow scanner would be
    for (const auto& h : held) {
        Print(L"held: " + h.first);
    }
    held.clear();
    return ended ? 0 : Fail(L"the installer did not end");
}

// The local time as the installer's log stamps its lines.
std::wstring LocalStamp() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    wchar_t stamp[32];
    std::swprintf(stamp, 32, L"%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return stamp;
}

int TimedEnd(HWND dlg, const std::wstring& how, double seconds) {
    DWORD pid = 0;
    GetWindowThreadProcessId(dlg, &pid);
    // Opened before the key, so the process cannot end before it is held.
    const win::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!process.valid()) {
        return Fail(L"cannot open the installer's process");
    }
    const ULONGLONG start = GetTickCount64();
    const std::wstring key = LocalStamp();
    if (how == L"close") {
        PostMessageW(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
    const DWORD waited = WaitForSingleObject(process.get(), static_cast<DWORD>(seconds * 1000));
    const ULONGLONG ms = GetTickCount64() - start;
    Print(L"key: " + key);
    Print(L"ms: " + std::to_wstring(ms));
    return waited == WAIT_OBJECT_0 ? 0 : Fail(L"the installer's process is still running");
}

int Hold(HWND dlg, const std::wstring& path, double seconds) {
    DWORD pid = 0;
    GetWindowThreadProcessId(dlg, &pid);
    const win::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    const win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!process.valid() || !file.valid()) {
        return Fail(L"cannot watch the installer's process or open the file");
    }
    Print(L"holding");
    const bool ended =
        WaitForSingleObject(process.get(), static_cast<DWORD>(seconds * 1000)) == WAIT_OBJECT_0;
    return ended ? 0 : Fail(L"the installer did not end");
}

// This process aware of each monitor's DPI, so that the rectangles it reads are the screen's
// pixels and not ones scaled for a DPI-unaware reader. Windows before 10 1703 knows system
// awareness only.
void SeePhysicalPixels() {
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    const auto setContext = win::ProcAddress<SetContextFn>(user32, "SetProcessDpiAwarenessContext");
    if (setContext == nullptr || !setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
        SetProcessDPIAware();
    }
}

UINT DpiOf(HWND window) {
    using GetDpiFn = UINT(WINAPI*)(HWND);
    const auto getDpi =
        win::ProcAddress<GetDpiFn>(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
    if (getDpi != nullptr) {
        return getDpi(window);
    }
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return static_cast<UINT>(dpi);
}

int Layout(HWND dlg) {
    const UINT dpi = DpiOf(dlg);
    RECT window{};
    RECT client{};
    GetWindowRect(dlg, &window);
    GetClientRect(dlg, &client);
    Print(L"dpi: " + std::to_wstring(dpi));
    Print(L"window: " + std::to_wstring(window.left) + L" " + std::to_wstring(window.top) + L" " +
          std::to_wstring(window.right - window.left) + L" " +
          std::to_wstring(window.bottom - window.top));
    Print(L"client: " + std::to_wstring(client.right) + L" " + std::to_wstring(client.bottom));
    // The templates' font: 9 points of MS Shell Dlg, drawn as MS Shell Dlg 2 (DS_SHELLFONT).
    const std::vector<layout::Control> controls =
        layout::ReadControls(dlg, L"MS Shell Dlg 2", 9, dpi);
    for (const layout::Control& c : controls) {
        Print(L"control " + std::to_wstring(c.id) + L" " + c.kind + L" " +
              std::to_wstring(c.box.left) + L" " + std::to_wstring(c.box.top) + L" " +
              std::to_wstring(c.box.right - c.box.left) + L" " +
              std::to_wstring(c.box.bottom - c.box.top) + L" " + std::to_wstring(c.textWidth));
    }
    const std::vector<std::wstring> faults = layout::Faults(controls, client);
    for (const std::wstring& fault : faults) {
        Print(L"fault: " + fault);
    }
    return faults.empty() ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        Print(L"usage: drive_installer COMMAND [ARGS]");
        return 2;
    }
    const std::wstring cmd = argv[1];
    const double seconds = argc > 2 ? std::wcstod(argv[argc - 1], nullptr) : 0;

    if (cmd == L"layout") {
        // Before any window is read: the awareness holds from the first call that measures.
        SeePhysicalPixels();
    }
    if (cmd == L"codepages") {
        Print(L"oem: " + std::to_wstring(GetOEMCP()) + L" ansi: " + std::to_wstring(GetACP()));
        return 0;
    }
    if (cmd == L"wait-dialog") {
        HWND dlg = WaitFor(FindDialog, seconds);
        if (dlg == nullptr) {
            return Fail(L"no installer dialog");
        }
        Sleep(200);  // let the dialog finish initialising before it is read
        PrintState(dlg);
        return 0;
    }
    if (cmd == L"wait-closed") {
        const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
        while (FindDialog() != nullptr) {
            if (GetTickCount64() >= end) {
                return Fail(L"the dialog is still open");
            }
            Sleep(20);
        }
        Print(L"closed");
        return 0;
    }
    if (cmd == L"answer" && argc != 4) {
        Print(L"usage: drive_installer answer yes|no SECS");
        return 2;
    }
    if (cmd == L"wait-box" || cmd == L"answer") {
        HWND box = WaitFor(FindBox, seconds);
        if (box == nullptr) {
            return Fail(L"no message box");
        }
        const gui::MessageBoxContent content = gui::ReadMessageBox(box);
        Print(L"caption: " + content.caption);
        Print(L"text: " + content.text);
        Print(std::wstring(L"box: ") + BoxName(content));
        // The system draws these in the user's language, which is what a user sees.
        std::wstring buttons;
        for (const int id : {IDYES, IDNO, IDOK, IDCANCEL}) {
            if (HWND button = GetDlgItem(box, id)) {
                buttons += (buttons.empty() ? L"" : L" ") + gui::Text(button);
            }
        }
        Print(L"buttons: " + buttons);
        if (cmd == L"answer") {
            const int id = std::wstring(argv[2]) == L"yes" ? IDYES : IDNO;
            if (GetDlgItem(box, id) == nullptr) {
                return Fail(L"the box has no such button");
            }
            if (!gui::AnswerBox(box, id)) {
                return Fail(L"the box did not close");
            }
        }
        return 0;
    }
    if (cmd == L"no-box") {
        const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
        while (FindDialog() != nullptr && GetTickCount64() < end) {
            if (HWND box = FindBox()) {
                Print(L"text: " + gui::ReadMessageBox(box).text);
                return Fail(L"a message box showed");
            }
            Sleep(20);
        }
        Print(L"no message box");
        return 0;
    }

    HWND dlg = FindDialog();
    if (dlg == nullptr) {
        return Fail(L"no installer dialog");
    }
    if (cmd == L"state") {
        PrintState(dlg);
        return 0;
    }
    if (cmd == L"set-dir" && argc == 3) {
        SendMessageW(GetDlgItem(dlg, IDC_INSTALL_DIR), WM_SETTEXT, 0,
                     reinterpret_cast<LPARAM>(argv[2]));
        return 0;
    }
    if (cmd == L"click" && argc == 3) {
        gui::Click(dlg, static_cast<int>(std::wcstol(argv[2], nullptr, 10)));
        return 0;
    }
    if (cmd == L"timed-click" && argc == 4) {
        const ULONGLONG start = GetTickCount64();
        gui::Click(dlg, static_cast<int>(std::wcstol(argv[2], nullptr, 10)));
        HWND box = nullptr;
        gui::WaitFor(
            [&] {
                box = FindBox();
                return box != nullptr || FindDialog() == nullptr;
            },
            static_cast<int>(seconds * 1000));
        Print(L"ms: " + std::to_wstring(GetTickCount64() - start));
        return box != nullptr ? 0 : Fail(L"no message box");
    }
    if (cmd == L"watch") {
        return Watch(dlg, seconds);
    }
    if (cmd == L"cancel") {
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    }
    if (cmd == L"close") {
        PostMessageW(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    }
    if (cmd == L"timed-end" && argc == 4) {
        return TimedEnd(dlg, argv[2], seconds);
    }
    if (cmd == L"kill") {
        DWORD pid = 0;
        GetWindowThreadProcessId(dlg, &pid);
        const win::UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        if (!process.valid() || !TerminateProcess(process.get(), 9)) {
            return Fail(L"cannot end the installer's process");
        }
        WaitForSingleObject(process.get(), 5000);
        return 0;
    }
    if (cmd == L"layout") {
        return Layout(dlg);
    }
    if (cmd == L"hold" && argc == 4) {
        return Hold(dlg, argv[2], seconds);
    }
    if (cmd == L"tamper" && argc == 3) {
        return Tamper(argv[2]);
    }
    if (cmd == L"scan" && argc == 4) {
        return Scan(dlg, argv[2], seconds);
    }
    Print(L"usage: drive_installer COMMAND [ARGS]");
    return 2;
}
