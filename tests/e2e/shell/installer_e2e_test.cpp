// The real installer under Wine, driven from outside like a user would: through its windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "gui_support.h"
#include "installer_process.h"
#include "res/resource.h"
#include "support/temp_dir.h"
#include "ui/texts.h"

namespace {

namespace fs = std::filesystem;
using e2e::InstallerProcess;

const std::wstring kBase = ui::kStatusBase;
const std::wstring kQuestion = ui::kAskCreateFolder;

bool Contains(const std::vector<std::wstring>& items, const std::wstring& text) {
    return std::find(items.begin(), items.end(), text) != items.end();
}

class Installer : public ::testing::Test {
  protected:
    // `exe`: the installer, or its test build whose worker stays busy until released.
    void Launch(const wchar_t* exe = L"tovek_install.exe", const std::wstring& args = L"") {
        ASSERT_FALSE(temp.path().empty());
        ASSERT_TRUE(run.Start(temp.path(), exe, args)) << "the dialog did not come up";
        dlg = run.dialog();
    }
    void LaunchSlow() { Launch(L"tovek_install_slow.exe"); }

    std::wstring Folder() const { return gui::ItemText(dlg, IDC_INSTALL_DIR); }
    std::wstring Status() const { return gui::ItemText(dlg, IDC_STATUS); }
    void SetFolder(const std::wstring& folder) const {
        ::SendMessageTimeoutW(run.Item(IDC_INSTALL_DIR), WM_SETTEXT, 0,
                              reinterpret_cast<LPARAM>(folder.c_str()), SMTO_ABORTIFHUNG, 2000,
                              nullptr);
    }
    bool Idle() const {
        return !gui::IsReadOnly(run.Item(IDC_INSTALL_DIR)) &&
               ::IsWindowEnabled(run.Item(IDC_BROWSE)) && ::IsWindowEnabled(run.Item(IDOK));
    }
    bool Busy() const {
        return gui::IsReadOnly(run.Item(IDC_INSTALL_DIR)) &&
               !::IsWindowEnabled(run.Item(IDC_BROWSE)) && !::IsWindowEnabled(run.Item(IDOK));
    }
    HWND WaitForBox(int timeoutMs = 10000) const { return gui::WaitForOwnedBox(dlg, timeoutMs); }
    static bool Answer(HWND box, int button) { return gui::AnswerBox(box, button); }
    std::wstring Proposed() const { return (temp.path() / L"tovek").wstring(); }

    testing_support::TempDir temp;
    InstallerProcess run;
    HWND dlg = nullptr;
};

TEST_F(Installer, FreshDialogThenEscapeEndsTheProcessWithoutARegistryKey) {
    for (const wchar_t* args :
         {L"", L"/RestartByRestartManager:{6A2C46E4-3B0E-4C5C-9F44-2C6C0A1B2C3D}"}) {
        SCOPED_TRACE(testing::Message() << "arguments: " << (*args != 0));
        InstallerProcess fresh;
        testing_support::TempDir folder;
        ASSERT_TRUE(fresh.Start(folder.path(), L"tovek_install.exe", args));
        const HWND dialog = fresh.dialog();
        EXPECT_EQ(gui::ItemText(dialog, IDC_INSTALL_DIR), (folder.path() / L"tovek").wstring());
        EXPECT_EQ(gui::ItemText(dialog, IDC_STATUS), L"");
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        ASSERT_TRUE(::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info));
        EXPECT_EQ(info.hwndFocus, fresh.Item(IDOK)) << "the focus is on 安装";
        EXPECT_TRUE((::GetWindowLongPtrW(fresh.Item(IDOK), GWL_STYLE) & BS_DEFPUSHBUTTON) != 0);

        gui::PressKey(info.hwndFocus, VK_ESCAPE);
        EXPECT_EQ(fresh.WaitForExit(10000), 0);
        EXPECT_FALSE(::IsWindow(dialog));
    }
    HKEY key = nullptr;
    EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\应用程序向导生成的本地应用程序", 0,
                              KEY_READ, &key),
              ERROR_SUCCESS);
}

TEST_F(Installer, AboutItemOpensTheAboutBoxOwnedByTheDialog) {
    Launch();
    ::PostMessageW(dlg, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    const HWND about = WaitForBox();
    ASSERT_NE(about, nullptr);
    const auto content = gui::ReadMessageBox(about);
    EXPECT_EQ(content.caption, ui::kAboutCaption);
    EXPECT_TRUE(Contains(content.items, ui::kAboutVersion));
    EXPECT_TRUE(Contains(content.items, ui::kAboutOk));
    EXPECT_FALSE(::IsWindowEnabled(dlg)) << "the About box is modal to the dialog";
    EXPECT_TRUE(Answer(about, IDOK));
    EXPECT_TRUE(gui::WaitFor([&] { return ::IsWindowEnabled(dlg) != FALSE; }, 2000));
    EXPECT_TRUE(run.Running());
}

TEST_F(Installer, EnterInTheFolderActsAsInstallAndNoLeavesEverythingAsItWas) {
    Launch();
    const fs::path missing = temp.path() / L"missing";
    SetFolder(missing.wstring());
    gui::PressKey(run.Item(IDC_INSTALL_DIR), VK_RETURN);
    const HWND box = WaitForBox();
    ASSERT_NE(box, nullptr) << "Enter did not reach 安装";
    const auto content = gui::ReadMessageBox(box);
    EXPECT_EQ(content.caption, ui::kBoxCaption);
    EXPECT_EQ(content.text, kQuestion);
    EXPECT_EQ(content.buttons, (std::vector<int>{IDYES, IDNO}));
    EXPECT_TRUE(Answer(box, IDNO));
    ::Sleep(300);
    EXPECT_TRUE(run.Running());
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Status(), L"");
    EXPECT_EQ(Folder(), missing.wstring());
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(Installer, YesCreatesTheWholeChainAndTheWorkerClosesTheInstaller) {
    Launch();
    const fs::path chain = temp.path() / L"一" / L"two" / L"三";
    SetFolder(chain.wstring());
    gui::Click(dlg, IDOK);
    const HWND box = WaitForBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(gui::ReadMessageBox(box).text, kQuestion);
    EXPECT_TRUE(Answer(box, IDYES));
    // No download server answers here, so the worker goes from its busy to its closing sequence
    // without a question; TIMER_CLOSE then ends the dialog with IDOK (nothing here sends
    // IDCANCEL) and the process exits.
    EXPECT_EQ(run.WaitForExit(10000), 0);
    EXPECT_TRUE(fs::is_directory(chain));
}

// The warning's own content and the cases that lead to it are the dialog test's; here, that the
// real process starts no worker after it. With the stand-in worker, which records each start.
TEST_F(Installer, FolderThatCannotBeCreatedWarnsAndStartsNoWorker) {
    LaunchSlow();
    SetFolder(L"relative\\folder");
    gui::Click(dlg, IDOK);
    const HWND question = WaitForBox();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(Answer(question, IDYES));
    const HWND warning = WaitForBox();
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(gui::ReadMessageBox(warning).text, ui::kCreateFolderFailed);
    EXPECT_TRUE(Answer(warning, IDOK));
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Status(), L"");

    // Had the warning started a worker, this 安装 would start none (one per dialog) and no worker
    // would record this folder.
    fs::create_directory(Proposed());
    SetFolder(Proposed());
    gui::Click(dlg, IDOK);
    ASSERT_TRUE(gui::WaitFor([&] { return Busy(); }, 10000));
    ASSERT_TRUE(run.Signal(L"close"));
    EXPECT_EQ(run.WaitForExit(5000), 0);
    EXPECT_EQ(testing_support::ReadFile(fs::path(Proposed()) / L"workers.txt"),
              testing_support::ToUtf8(Proposed()) + "\n")
        << "the one worker is the second 安装's";
}

TEST_F(Installer, BrowseOpensTheFolderDialogAndCancelKeepsTheFolder) {
    Launch();
    SetFolder(L"typed but not taken");
    gui::Click(dlg, IDC_BROWSE);
    const HWND picker = gui::WaitForOwnedDialog(dlg, ui::kPickerTitle, 10000);
    ASSERT_NE(picker, nullptr) << "no folder dialog owned by the installer";
    ::PostMessageW(picker, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_TRUE(gui::WaitFor([&] { return Folder() == Proposed(); }, 5000))
        << "still: " << Folder().size();
    EXPECT_EQ(Status(), L"");
    EXPECT_TRUE(Idle());
}

// With the stand-in worker that stays busy until released.
TEST_F(Installer, InstallTwiceStartsOneWorkerWhoseSequencesReachTheControls) {
    LaunchSlow();
    fs::create_directory(Proposed());
    gui::Click(dlg, IDOK);
    gui::Click(dlg, IDOK);
    ASSERT_TRUE(gui::WaitFor([&] { return Busy(); }, 10000));

    // The status line animates: base text plus 0 to 3 full stops, one step per tick.
    std::set<std::wstring> seen;
    gui::WaitFor(
        [&] {
            seen.insert(Status());
            return seen.size() >= 4;
        },
        4000);
    for (const std::wstring& text : seen) {
        EXPECT_TRUE(text == kBase || text == kBase + L"." || text == kBase + L".." ||
                    text == kBase + L"...")
            << text.size();
    }
    EXPECT_GE(seen.size(), 3u);
    EXPECT_TRUE(Busy());

    ASSERT_TRUE(run.Signal(L"close"));
    // The idle look comes back, then 100 ms later the dialog ends: polled without pausing (the
    // reads are of window state, no message), so the window between the two is not missed.
    bool idleSeen = false;
    const ULONGLONG end = ::GetTickCount64() + 5000;
    while (::IsWindow(dlg) && ::GetTickCount64() < end) {
        idleSeen = idleSeen || Idle();
        ::Sleep(0);
    }
    EXPECT_TRUE(idleSeen);
    EXPECT_EQ(run.WaitForExit(5000), 0);
    EXPECT_EQ(testing_support::ReadFile(fs::path(Proposed()) / L"workers.txt"),
              testing_support::ToUtf8(Proposed()) + "\n")
        << "one worker, which read the folder 安装 had tested";
}

TEST_F(Installer, StartQuestionWhileBusyIsOwnedByTheDialogWhichKeepsAnimating) {
    LaunchSlow();
    fs::create_directory(Proposed());
    gui::Click(dlg, IDOK);
    ASSERT_TRUE(gui::WaitFor([&] { return Busy(); }, 10000));
    ASSERT_TRUE(run.Signal(L"ask"));
    const HWND box = WaitForBox();
    ASSERT_NE(box, nullptr);
    const auto content = gui::ReadMessageBox(box);
    EXPECT_EQ(content.caption, ui::kBoxCaption);
    EXPECT_EQ(content.text, ui::kStartQuestion);
    EXPECT_EQ(content.buttons, (std::vector<int>{IDYES, IDNO}));
    const std::wstring shown = Status();
    EXPECT_TRUE(gui::WaitFor([&] { return Status() != shown; }, 3000));
    EXPECT_TRUE(Busy());
    EXPECT_TRUE(Answer(box, IDNO));
    EXPECT_EQ(run.WaitForExit(5000), 0);
    EXPECT_EQ(testing_support::ReadFile(fs::path(Proposed()) / L"answer.txt"),
              std::to_string(IDNO) + "\n");
}

TEST_F(Installer, ClosingWhileBusyEndsTheProcessPromptly) {
    const struct {
        const char* name;
        bool escape;
    } ways[] = {{"Esc", true}, {"Alt+F4 or the close box", false}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        InstallerProcess slow;
        testing_support::TempDir folder;
        ASSERT_TRUE(slow.Start(folder.path(), L"tovek_install_slow.exe"));
        fs::create_directory(folder.path() / L"tovek");
        gui::Click(slow.dialog(), IDOK);
        ASSERT_TRUE(gui::WaitFor([&] { return !::IsWindowEnabled(slow.Item(IDOK)); }, 10000));
        if (way.escape) {
            gui::PressKey(slow.dialog(), VK_ESCAPE);
        } else {
            ::PostMessageW(slow.dialog(), WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        // The worker is still waiting to be released: nobody waits for it.
        EXPECT_EQ(slow.WaitForExit(5000), 0);
    }
}

}  // namespace

namespace {

// Run by drive_root.sh, which maps a free drive letter of the prefix to a fresh folder and names
// it in TOVEK_DRIVE_ROOT.
TEST(InstallerDriveRoot, InstallerInADriveRootProposesTheDriveAndTovek) {
    wchar_t drive[8] = {};
    if (::GetEnvironmentVariableW(L"TOVEK_DRIVE_ROOT", drive, 8) == 0) {
        GTEST_SKIP() << "needs a drive letter mapped by drive_root.sh";
    }
    const std::wstring root = std::wstring(drive) + L"\\";
    InstallerProcess run;
    ASSERT_TRUE(run.Start(root, L"tovek_install.exe"));
    EXPECT_EQ(gui::ItemText(run.dialog(), IDC_INSTALL_DIR), std::wstring(drive) + L"\\tovek");
    gui::PressKey(run.dialog(), VK_ESCAPE);
    EXPECT_EQ(run.WaitForExit(10000), 0);
}

}  // namespace
