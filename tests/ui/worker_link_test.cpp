// The download worker's acts on the dialog, made by stand-in workers on their own threads.
#include <gtest/gtest.h>

#include "cstring_print.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <shlobj.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "download/payload_config.h"
#include "gui_support.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "test_app.h"
#include "ui/download_worker.h"
#include "ui/install_dlg_link.h"
#include "ui/install_logic.h"
#include "ui/texts.h"
#include "win32/scoped_win.h"

namespace {

const std::wstring kBase = ui::kStatusBase;

std::map<std::wstring, std::string> Listing(const std::filesystem::path& folder) {
    std::map<std::wstring, std::string> entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        entries[e.path().filename().wstring()] =
            e.is_directory() ? "<dir>" : testing_support::ReadFile(e.path());
    }
    return entries;
}

struct ControlsSeen {
    bool readOnly = false;
    bool browseEnabled = false;
    bool installEnabled = false;
};

// Read straight from the windows' state, without a message to the UI thread.
ControlsSeen Look(const TestDlg& dlg) {
    return {gui::IsReadOnly(dlg.Item(IDC_INSTALL_DIR)) != 0,
            ::IsWindowEnabled(dlg.Item(IDC_BROWSE)) != 0, ::IsWindowEnabled(dlg.Item(IDOK)) != 0};
}

class WorkerLink : public ::testing::Test {
  protected:
    void SetUp() override { g_testApp.m_pMainWnd = &dlg; }
    void TearDown() override {
        if (worker.joinable()) {
            worker.join();
        }
        g_testApp.m_pMainWnd = nullptr;
    }
    std::wstring Status() const { return gui::ItemText(dlg.m_hWnd, IDC_STATUS); }

    TestDlg dlg{L"C:\\installer"};
    std::thread worker;
    std::atomic<bool> done{false};
};

TEST_F(WorkerLink, EachSequenceHasReachedTheControlsWhenTheWorkerGoesOn) {
    bool busyOk = false;
    bool closingOk = false;
    ControlsSeen afterBusy;
    ControlsSeen afterClosing;
    CString folder;
    const INT_PTR result = gui::RunScripted(dlg, [&] {
        worker = std::thread([&] {
            const InstallDlgLink link(static_cast<CtovekinstallDlg*>(&dlg));
            busyOk = link.RunBusySequence();
            afterBusy = Look(dlg);
            folder = link.ReadInstallDir();
            done = true;
        });
        ASSERT_TRUE(gui::PumpUntil([&] { return done.load(); }, 5000));
        worker.join();
        EXPECT_TRUE(busyOk);
        EXPECT_TRUE(afterBusy.readOnly);
        EXPECT_FALSE(afterBusy.browseEnabled);
        EXPECT_FALSE(afterBusy.installEnabled);
        EXPECT_EQ(folder, L"C:\\installer\\tovek");
        EXPECT_EQ(Status(), kBase);
        // TIMER_STATUS runs.
        EXPECT_TRUE(gui::PumpUntil([&] { return Status() == kBase + L"."; }, 3000));

        done = false;
        worker = std::thread([&] {
            const InstallDlgLink link(static_cast<CtovekinstallDlg*>(&dlg));
            closingOk = link.RunClosingSequence();
            afterClosing = Look(dlg);
            done = true;
        });
        ASSERT_TRUE(gui::PumpUntil([&] { return done.load(); }, 5000));
        EXPECT_TRUE(closingOk);
        EXPECT_FALSE(afterClosing.readOnly);
        EXPECT_TRUE(afterClosing.browseEnabled);
        EXPECT_TRUE(afterClosing.installEnabled);
        EXPECT_EQ(Status(), L"");
        // Left to TIMER_CLOSE from here.
    });
    EXPECT_EQ(result, IDOK);
}

TEST_F(WorkerLink, QuestionIsOwnedByTheDialogAndTheStatusKeepsMovingMeanwhile) {
    int answer = -1;
    bool animated = false;
    gui::MessageBoxContent seen;
    const INT_PTR result = gui::RunScripted(dlg, [&] {
        std::thread answerer([&] {
            const HWND box = gui::WaitForOwnedBox(dlg.m_hWnd, 5000);
            if (box == nullptr) {
                return;
            }
            seen = gui::ReadMessageBox(box);
            const std::wstring shown = Status();
            animated = gui::WaitFor([&] { return Status() != shown; }, 3000);
            gui::Click(box, IDYES);
        });
        worker = std::thread([&] {
            const InstallDlgLink link(static_cast<CtovekinstallDlg*>(&dlg));
            link.RunBusySequence();
            answer = link.Ask(ui::kStartQuestion, ui::kBoxCaption, MB_YESNO | MB_ICONQUESTION);
            link.RunClosingSequence();
            done = true;
        });
        EXPECT_TRUE(gui::PumpUntil([&] { return done.load(); }, 10000));
        answerer.join();
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(answer, IDYES);
    EXPECT_TRUE(animated);
    EXPECT_EQ(seen.caption, ui::kBoxCaption);
    EXPECT_EQ(seen.text, ui::kStartQuestion);
    EXPECT_EQ(seen.buttons, (std::vector<int>{IDYES, IDNO}));
}

TEST(WorkerLinkLifetime, EscapeWhileBusyEndsAtOnceAndTheWorkersLaterActsFailHarmlessly) {
    std::atomic<bool> busy{false};
    const win::UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    bool closingOk = true;
    bool openAfter = true;
    CString folderAfter = L"unchanged";
    std::thread worker;
    {
        TestDlg dlg;
        g_testApp.m_pMainWnd = &dlg;
        const INT_PTR result = gui::RunScripted(dlg, [&] {
            worker = std::thread([&] {
                const InstallDlgLink link(static_cast<CtovekinstallDlg*>(&dlg));
                link.RunBusySequence();
                busy = true;
                ::WaitForSingleObject(release.get(), 10000);
                openAfter = link.IsOpen();
                folderAfter = link.ReadInstallDir();
                closingOk = link.RunClosingSequence();
            });
            ASSERT_TRUE(gui::PumpUntil([&] { return busy.load(); }, 5000));
            // The focus sits on a disabled button: the key reaches the dialog itself.
            gui::PressKey(dlg.m_hWnd, VK_ESCAPE);
        });
        EXPECT_EQ(result, IDCANCEL);
        g_testApp.m_pMainWnd = nullptr;
        // As at the end of the installer's start-up: the dialog object goes, nobody waits.
    }
    ::SetEvent(release.get());
    worker.join();
    EXPECT_FALSE(openAfter);
    EXPECT_TRUE(folderAfter.IsEmpty());
    EXPECT_FALSE(closingOk);
}

TEST(WorkerLinkLifetime, WaitingWorkerIsReleasedWhenTheDialogGoes) {
    std::thread worker;
    std::atomic<int> busyResult{-1};
    std::atomic<bool> calling{false};
    {
        TestDlg dlg;
        g_testApp.m_pMainWnd = &dlg;
        gui::RunScripted(dlg, [&] {
            worker = std::thread([&] {
                const InstallDlgLink link(static_cast<CtovekinstallDlg*>(&dlg));
                calling = true;
                busyResult = link.RunBusySequence() ? 1 : 0;
            });
            // The UI thread does not serve the call before the dialog ends: the dialog ends
            // while the worker waits in its send.
            EXPECT_TRUE(
                gui::WaitFor([&] { return calling.load() && gui::SentMessageWaiting(); }, 5000));
            EXPECT_EQ(busyResult.load(), -1);
            dlg.EndDialog(IDCANCEL);
        });
        EXPECT_NE(busyResult.load(), 1);
    }
    // The dialog object is gone: the call fails without having run.
    EXPECT_TRUE(gui::WaitFor([&] { return busyResult.load() != -1; }, 3000));
    EXPECT_EQ(busyResult.load(), 0);
    worker.join();
    g_testApp.m_pMainWnd = nullptr;
}

TEST(WorkerLinkLifetime, WorkerStartedAfterTheDialogWentFindsNothing) {
    std::optional<TestDlg> dlg;
    dlg.emplace();
    CtovekinstallDlg* const param = &*dlg;
    dlg.reset();
    // Only the address is used: the link never reaches the object.
    const InstallDlgLink link(param);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_FALSE(link.RunBusySequence());
    EXPECT_TRUE(link.ReadInstallDir().IsEmpty());
    EXPECT_EQ(link.Ask(L"q", ui::kBoxCaption, MB_YESNO), 0);
    EXPECT_FALSE(link.RunClosingSequence());
}

// The real worker, started on a dialog that has already gone: it must not fall back on an empty
// folder (the process's current one), so it fetches, writes, deletes and asks nothing.
TEST(WorkerLinkLifetime, RealWorkerWithoutItsDialogTouchesNoFileAndSendsNoRequest) {
    testing_support::TempDir cwd;
    testing_support::WriteFile(cwd.path() / L"tovek.exe", "the user's own");
    testing_support::WriteFile(cwd.path() / L"VMProtectSDK64.dll.part", "the user's own");
    const auto before = Listing(cwd.path());

    wchar_t desktop[MAX_PATH] = {};
    ASSERT_TRUE(::SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOP, FALSE));
    const std::filesystem::path link = std::filesystem::path(desktop) / L"岚朔.lnk";
    const bool linkBefore = std::filesystem::exists(link);

    // The download host of this build, when it is an address a test server can take.
    const std::wstring base = DownloadBaseUrl;
    const std::wstring host = base.substr(7, base.find(L'/', 7) - 7);
    const std::string address(host.begin(), host.end());
    in_addr parsed{};
    std::optional<testing_support::LoopbackServer> server;
    if (::inet_pton(AF_INET, address.c_str(), &parsed) == 1) {
        server.emplace(address);
        ASSERT_TRUE(server->listening());
        server->Start(testing_support::Script{{{testing_support::Response200("", "x")}}});
    }

    wchar_t previous[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(::SetCurrentDirectoryW(cwd.path().c_str()));
    std::optional<TestDlg> dlg;
    dlg.emplace();
    CtovekinstallDlg* const param = &*dlg;
    dlg.reset();
    const win::UniqueHandle worker(
        ::CreateThread(nullptr, 0, &DownloadThreadProc, param, 0, nullptr));
    ASSERT_TRUE(worker.valid());
    EXPECT_EQ(::WaitForSingleObject(worker.get(), 10000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    ::GetExitCodeThread(worker.get(), &exitCode);
    ::SetCurrentDirectoryW(previous);

    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(Listing(cwd.path()), before);
    EXPECT_EQ(std::filesystem::exists(link), linkBefore);
    if (server) {
        server->Finish();  // waits out its accept time
        EXPECT_FALSE(server->accepted());
    }
}

}  // namespace
