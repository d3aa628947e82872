#include <shlwapi.h>

#include <gtest/gtest.h>

#include "cstring_print.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gui_support.h"
#include "support/temp_dir.h"
#include "test_app.h"
#include "ui/about_dlg.h"
#include "ui/install_logic.h"
#include "ui/texts.h"

namespace {

namespace fs = std::filesystem;
using gui::BoxAnswerer;

const std::wstring kBase = ui::kStatusBase;

class InstallDialog : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(temp.path().empty()); }
    void TearDown() override { g_testApp.m_pMainWnd = nullptr; }

    // Runs the dialog as the installer does: the main window, run modally.
    INT_PTR Run(const std::function<void()>& script) {
        g_testApp.m_pMainWnd = &dlg;
        return gui::RunScripted(dlg, script);
    }
    std::wstring Folder() const { return gui::ItemText(dlg.m_hWnd, IDC_INSTALL_DIR); }
    std::wstring Status() const { return gui::ItemText(dlg.m_hWnd, IDC_STATUS); }
    bool Idle() const {
        return !gui::IsReadOnly(dlg.Item(IDC_INSTALL_DIR)) &&
               ::IsWindowEnabled(dlg.Item(IDC_BROWSE)) && ::IsWindowEnabled(dlg.Item(IDOK));
    }
    bool Busy() const {
        return gui::IsReadOnly(dlg.Item(IDC_INSTALL_DIR)) &&
               !::IsWindowEnabled(dlg.Item(IDC_BROWSE)) && !::IsWindowEnabled(dlg.Item(IDOK));
    }
    // Puts `folder` in the edit box and presses 安装, answering the boxes that come with
    // `answers`; returns what they showed. With no answers, a box that comes anyway is closed (and
    // reported) after half a second.
    std::vector<gui::MessageBoxContent> Install(const std::wstring& folder,
                                                std::vector<int> answers) {
        ::SetWindowTextW(dlg.Item(IDC_INSTALL_DIR), folder.c_str());
        const int timeoutMs = answers.empty() ? 500 : 5000;
        if (answers.empty()) {
            answers.push_back(IDNO);
        }
        BoxAnswerer answerer(dlg.m_hWnd, std::move(answers), timeoutMs);
        dlg.OnInstall();
        answerer.join();
        return answerer.seen();
    }

    testing_support::TempDir temp;
    TestDlg dlg{temp.path().wstring().c_str()};
};

TEST_F(InstallDialog, FreshDialogProposesTheInstallersFolderWithTheFocusOnInstall) {
    const INT_PTR result = Run([&] {
        EXPECT_EQ(Folder(), temp.path().wstring() + L"\\tovek");
        EXPECT_EQ(Status(), L"");
        EXPECT_EQ(::GetFocus(), dlg.Item(IDOK));
        EXPECT_TRUE(Idle());
        EXPECT_EQ(gui::Text(dlg.m_hWnd), ui::kInstallCaption);
        EXPECT_NE(dlg.m_icons.Big(), nullptr);
        EXPECT_EQ(dlg.SendMessage(WM_GETICON, ICON_BIG),
                  reinterpret_cast<LRESULT>(dlg.m_icons.Big()));
        EXPECT_EQ(dlg.SendMessage(WM_GETICON, ICON_SMALL),
                  reinterpret_cast<LRESULT>(dlg.m_icons.Small()));
        EXPECT_EQ(dlg.SendMessage(WM_QUERYDRAGICON), reinterpret_cast<LRESULT>(dlg.m_icons.Big()));
        dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
}

// The caption's and the task bar's icons are drawn for the window's DPI, from the start and
// again when the window moves to a monitor of another scale (WM_DPICHANGED, sent here as Windows
// sends it; under Wine the whole desktop has one DPI, so only the message shows it).
TEST_F(InstallDialog, IconsFollowTheWindowsDpi) {
    Run([&] {
        const UINT dpi = framework::WindowDpi(dlg.m_hWnd);
        const auto expect = [](HICON icon, int metric, UINT at) {
            const SIZE size = gui::IconSize(icon);
            EXPECT_EQ(size.cx, framework::MetricAt(metric, at)) << "at " << at << " DPI";
            EXPECT_EQ(size.cy, size.cx);
        };
        expect(dlg.m_icons.Big(), SM_CXICON, dpi);
        expect(dlg.m_icons.Small(), SM_CXSMICON, dpi);
        for (const UINT next : {144u, 192u, 96u}) {
            RECT proposed{};
            ::GetWindowRect(dlg.m_hWnd, &proposed);
            dlg.SendMessage(WM_DPICHANGED, MAKEWPARAM(next, next),
                            reinterpret_cast<LPARAM>(&proposed));
            expect(dlg.m_icons.Big(), SM_CXICON, next);
            expect(dlg.m_icons.Small(), SM_CXSMICON, next);
            EXPECT_EQ(dlg.SendMessage(WM_GETICON, ICON_SMALL),
                      reinterpret_cast<LRESULT>(dlg.m_icons.Small()));
        }
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(InstallDialog, ProposedFolderIsTheModuleFolderAndTovek) {
    const struct {
        const wchar_t* moduleDir;
        const wchar_t* proposed;
    } cases[] = {
        {L"C:\\Users\\li\\Downloads", L"C:\\Users\\li\\Downloads\\tovek"},
        {L"D:", L"D:\\tovek"},  // an installer in a drive's root
        {L"", L""},             // the module path could not be read whole: nothing proposed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<const void*>(c.moduleDir));
        TestDlg fresh(c.moduleDir);
        gui::RunScripted(fresh, [&] {
            EXPECT_EQ(gui::ItemText(fresh.m_hWnd, IDC_INSTALL_DIR), c.proposed);
            EXPECT_EQ(fresh.m_strInstallDir, c.proposed);
            fresh.EndDialog(IDCANCEL);
        });
    }
}

TEST_F(InstallDialog, SystemMenuEndsWithASeparatorAndTheAboutItem) {
    Run([&] {
        HMENU menu = ::GetSystemMenu(dlg.m_hWnd, FALSE);
        ASSERT_NE(menu, nullptr);
        const int count = ::GetMenuItemCount(menu);
        ASSERT_GE(count, 2);
        EXPECT_EQ(::GetMenuItemID(menu, count - 1), static_cast<UINT>(IDM_ABOUTBOX));
        wchar_t text[64] = {};
        ::GetMenuStringW(menu, count - 1, text, 64, MF_BYPOSITION);
        EXPECT_STREQ(text, ui::kAboutMenu);
        EXPECT_TRUE((::GetMenuState(menu, count - 2, MF_BYPOSITION) & MF_SEPARATOR) != 0);
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(InstallDialog, SystemCommands0x10To0x1FOpenTheAboutBox) {
    Run([&] {
        for (UINT command : {0x10u, 0x13u, 0x1Fu}) {
            SCOPED_TRACE(command);
            BoxAnswerer answerer(dlg.m_hWnd, {IDOK}, 5000);
            ::PostMessageW(dlg.m_hWnd, WM_SYSCOMMAND, command, 0);
            // The box runs modally inside the handler; pumping lets the handler start.
            gui::PumpUntil([&] { return answerer.seen().size() == 1; }, 6000);
            answerer.join();
            ASSERT_EQ(answerer.seen().size(), 1u);
            const auto& about = answerer.seen().front();
            EXPECT_EQ(about.caption, ui::kAboutCaption);
            EXPECT_NE(std::find(about.items.begin(), about.items.end(), ui::kAboutVersion),
                      about.items.end());
            EXPECT_NE(std::find(about.items.begin(), about.items.end(), ui::kAboutOk),
                      about.items.end());
        }
        for (UINT command : {0x0Fu, 0x20u}) {
            SCOPED_TRACE(command);
            ::PostMessageW(dlg.m_hWnd, WM_SYSCOMMAND, command, 0);
            gui::Pump(200);
            EXPECT_TRUE(gui::OwnedDialogs(dlg.m_hWnd).empty());
        }
        dlg.EndDialog(IDCANCEL);
    });
}

// The About box's icon at the box's DPI, and again at a new monitor's.
TEST(AboutBox, ItsIconFollowsTheBoxsDpi) {
    CAboutDlg about;
    gui::RunScripted(about, [&] {
        HWND icon = nullptr;
        for (HWND child = ::GetWindow(about.m_hWnd, GW_CHILD); child != nullptr;
             child = ::GetWindow(child, GW_HWNDNEXT)) {
            if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
                icon = child;
            }
        }
        ASSERT_NE(icon, nullptr);
        const auto shown = [icon] {
            return gui::IconSize(reinterpret_cast<HICON>(::SendMessageW(icon, STM_GETICON, 0, 0)))
                .cx;
        };
        EXPECT_EQ(shown(), framework::MetricAt(SM_CXICON, framework::WindowDpi(about.m_hWnd)));
        for (const UINT next : {192u, 144u}) {
            RECT proposed{};
            ::GetWindowRect(about.m_hWnd, &proposed);
            ::SendMessageW(about.m_hWnd, WM_DPICHANGED, MAKEWPARAM(next, next),
                           reinterpret_cast<LPARAM>(&proposed));
            EXPECT_EQ(shown(), framework::MetricAt(SM_CXICON, next)) << "at " << next << " DPI";
        }
        about.EndDialog(IDOK);
    });
}

TEST_F(InstallDialog, ExistingFolderStartsOneWorkerWithoutAQuestionAndEndsWithIdok) {
    const fs::path folder = temp.path() / L"已有";
    fs::create_directory(folder);
    HANDLE worker = nullptr;
    const INT_PTR result = Run([&] {
        EXPECT_TRUE(Install(folder.wstring(), {}).empty());
        worker = dlg.m_hWorker.get();
        EXPECT_NE(worker, nullptr);
        // A second press before the worker has even begun, with another folder typed in: no
        // second worker, no question about that folder, and the worker's folder stays the one
        // that was tested.
        EXPECT_TRUE(Install((temp.path() / L"另一个").wstring(), {}).empty());
        EXPECT_EQ(dlg.m_hWorker.get(), worker);
        EXPECT_EQ(std::wstring(dlg.m_strInstallDir.GetString()), folder.wstring());
    });
    EXPECT_EQ(result, IDOK);
    ASSERT_EQ(::WaitForSingleObject(worker, 5000), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeThread(worker, &code);
    EXPECT_EQ(code, 0u);
}

TEST_F(InstallDialog, PathOfAnExistingFileCountsAsExisting) {
    const fs::path file = temp.path() / L"file.txt";
    testing_support::WriteFile(file, "x");
    const INT_PTR result = Run([&] {
        EXPECT_TRUE(Install(file.wstring(), {}).empty());
        EXPECT_TRUE(dlg.m_hWorker.valid());
    });
    EXPECT_EQ(result, IDOK);
}

TEST_F(InstallDialog, MissingFolderAnsweredNoChangesNothing) {
    const fs::path folder = temp.path() / L"missing";
    Run([&] {
        const auto seen = Install(folder.wstring(), {IDNO});
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].caption, ui::kBoxCaption);
        EXPECT_EQ(seen[0].text, ui::kAskCreateFolder);
        EXPECT_EQ(seen[0].buttons, (std::vector<int>{IDYES, IDNO}));
        EXPECT_FALSE(dlg.m_hWorker.valid());
        EXPECT_TRUE(Idle());
        EXPECT_EQ(Status(), L"");
        dlg.EndDialog(IDCANCEL);
    });
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(InstallDialog, MissingChainAnsweredYesIsCreatedWhole) {
    const fs::path folder = temp.path() / L"a" / L"安装" / L"c";
    const INT_PTR result = Run([&] {
        const auto seen = Install(folder.wstring(), {IDYES});
        EXPECT_EQ(seen.size(), 1u);
        EXPECT_TRUE(dlg.m_hWorker.valid());
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(InstallDialog, FolderThatCannotBeCreatedWarnsAndStartsNoWorker) {
    const std::wstring cases[] = {
        L"",                                         // empty text
        L"relative\\folder",                         // relative path
        temp.path().wstring() + L"\\bad|name\\sub",  // invalid character
    };
    Run([&] {
        for (const std::wstring& folder : cases) {
            SCOPED_TRACE(testing::Message() << folder.size());
            const auto seen = Install(folder, {IDYES, IDOK});
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen[0].text, ui::kAskCreateFolder);
            EXPECT_EQ(seen[1].caption, ui::kBoxCaption);
            EXPECT_EQ(seen[1].text, ui::kCreateFolderFailed);
            EXPECT_EQ(seen[1].buttons, std::vector<int>{IDOK});
            EXPECT_FALSE(dlg.m_hWorker.valid());
            EXPECT_TRUE(Idle());
        }
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(InstallDialog, StatusRotationFollowsWhatTheStatusLineShows) {
    const INT_PTR result = Run([&] {
        dlg.BusySequence();
        EXPECT_TRUE(Busy());
        EXPECT_EQ(Status(), kBase);
        const std::wstring expected[] = {kBase + L".", kBase + L"..", kBase + L"...", kBase};
        for (const std::wstring& next : expected) {
            dlg.SendMessage(WM_TIMER, TIMER_STATUS);
            EXPECT_EQ(Status(), next);
        }
        // A text put there by anyone restarts the cycle.
        for (const wchar_t* foreign : {L"", L"foreign", L"正在下载中，请等待完成"}) {
            ::SetWindowTextW(dlg.Item(IDC_STATUS), foreign);
            dlg.SendMessage(WM_TIMER, TIMER_STATUS);
            EXPECT_EQ(Status(), kBase);
        }
        // The tick also reads the folder back from the edit box.
        ::SetWindowTextW(dlg.Item(IDC_INSTALL_DIR), L"typed");
        dlg.SendMessage(WM_TIMER, TIMER_STATUS);
        EXPECT_EQ(dlg.m_strInstallDir, L"typed");

        // The real timer drives it too.
        const std::wstring before = Status();
        EXPECT_TRUE(gui::PumpUntil([&] { return Status() != before; }, 3000));

        dlg.ClosingSequence();
        EXPECT_TRUE(Idle());
        EXPECT_EQ(Status(), L"");
    });
    EXPECT_EQ(result, IDOK);
}

}  // namespace
