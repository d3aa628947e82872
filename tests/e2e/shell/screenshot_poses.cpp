// Puts the installer's windows into each state worth a screenshot, one after the other, and
// waits at each for the screenshot script: <out>\<pose>.ready (holding the screen rectangle to
// keep: x y width height) asks for the picture, <out>\<pose>.done says it has been taken.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "gui_support.h"
#include "installer_process.h"
#include "res/resource.h"
#include "support/temp_dir.h"
#include "ui/texts.h"

namespace {

namespace fs = std::filesystem;

fs::path g_out;

RECT Bounds(std::initializer_list<HWND> windows) {
    RECT all{};
    bool first = true;
    for (HWND hwnd : windows) {
        RECT r{};
        if (hwnd == nullptr || !::GetWindowRect(hwnd, &r)) {
            continue;
        }
        if (first) {
            all = r;
            first = false;
        } else {
            ::UnionRect(&all, &all, &r);
        }
    }
    return all;
}

bool Pose(const char* name, std::initializer_list<HWND> windows) {
    ::Sleep(300);  // let the windows finish painting
    const RECT r = Bounds(windows);
    const int margin = 8;
    const long x = std::max(0L, r.left - margin);
    const long y = std::max(0L, r.top - margin);
    {
        std::ofstream ready(g_out / (std::string(name) + ".ready"));
        ready << x << ' ' << y << ' ' << (r.right + margin - x) << ' ' << (r.bottom + margin - y)
              << '\n';
    }
    const fs::path done = g_out / (std::string(name) + ".done");
    if (!gui::WaitFor([&] { return fs::exists(done); }, 30000)) {
        std::fprintf(stderr, "no screenshot of %s\n", name);
        return false;
    }
    return true;
}

HWND WaitForBox(HWND owner) {
    return gui::WaitForOwnedBox(owner, 10000);
}

void SetFolder(HWND dialog, const std::wstring& folder) {
    ::SendMessageTimeoutW(::GetDlgItem(dialog, IDC_INSTALL_DIR), WM_SETTEXT, 0,
                          reinterpret_cast<LPARAM>(folder.c_str()), SMTO_ABORTIFHUNG, 2000,
                          nullptr);
}

bool Answer(HWND box, int button) {
    return gui::AnswerBox(box, button);
}

int Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return Fail("usage: screenshot_poses OUTPUT-FOLDER");
    }
    g_out = argv[1];
    testing_support::TempDir temp;

    e2e::InstallerProcess installer;
    if (!installer.Start(temp.path(), L"tovek_install.exe")) {
        return Fail("the installer's dialog did not come up");
    }
    const HWND dlg = installer.dialog();
    if (!Pose("idle", {dlg})) {
        return 1;
    }

    ::PostMessageW(dlg, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    HWND box = WaitForBox(dlg);
    if (box == nullptr || !Pose("about", {dlg, box}) || !Answer(box, IDOK)) {
        return Fail("about");
    }

    SetFolder(dlg, (temp.path() / L"missing").wstring());
    gui::Click(dlg, IDOK);
    box = WaitForBox(dlg);
    if (box == nullptr || !Pose("question", {dlg, box}) || !Answer(box, IDNO)) {
        return Fail("question");
    }

    SetFolder(dlg, L"relative\\folder");
    gui::Click(dlg, IDOK);
    box = WaitForBox(dlg);
    if (box == nullptr || !Answer(box, IDYES)) {
        return Fail("warning's question");
    }
    box = WaitForBox(dlg);
    if (box == nullptr || !Pose("warning", {dlg, box}) || !Answer(box, IDOK)) {
        return Fail("warning");
    }

    gui::Click(dlg, IDC_BROWSE);
    box = gui::WaitForOwnedDialog(dlg, ui::kPickerTitle, 10000);
    if (box == nullptr || !Pose("folder-picker", {dlg, box})) {
        return Fail("folder picker");
    }
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    gui::WaitFor([box] { return !::IsWindow(box); }, 5000);
    gui::PressKey(dlg, VK_ESCAPE);
    installer.WaitForExit(10000);

    testing_support::TempDir slowFolder;
    e2e::InstallerProcess slow;
    if (!slow.Start(slowFolder.path(), L"tovek_install_slow.exe")) {
        return Fail("the slow installer's dialog did not come up");
    }
    fs::create_directory(slowFolder.path() / L"tovek");
    gui::Click(slow.dialog(), IDOK);
    if (!gui::WaitFor([&] { return !::IsWindowEnabled(slow.Item(IDOK)); }, 10000)) {
        return Fail("busy");
    }
    ::Sleep(1100);  // two ticks: the status line shows its full stops
    if (!Pose("busy", {slow.dialog()}) || !slow.Signal(L"ask")) {
        return Fail("busy");
    }
    box = WaitForBox(slow.dialog());
    if (box == nullptr || !Pose("start-question", {slow.dialog(), box}) || !Answer(box, IDNO)) {
        return Fail("start question");
    }
    slow.WaitForExit(10000);
    return 0;
}
