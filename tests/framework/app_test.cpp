#include <gtest/gtest.h>

#include <thread>

#include "framework/framework.h"
#include "probe_app.h"

// clang-format off
BEGIN_MESSAGE_MAP(ProbeApp, CWinApp)
    ON_COMMAND(ID_HELP, &ProbeApp::OnProbeHelp)
END_MESSAGE_MAP()
// clang-format on

ProbeApp g_probeApp;

namespace {

TEST(WinApp, IsTheThreadObjectOfTheConstructingThreadOnly) {
    EXPECT_EQ(AfxGetApp(), &g_probeApp);
    EXPECT_EQ(AfxGetThread(), &g_probeApp);
    CWinThread* seenElsewhere = &g_probeApp;
    std::thread([&] { seenElsewhere = AfxGetThread(); }).join();
    EXPECT_EQ(seenElsewhere, nullptr);
}

TEST(WinApp, MainWindowFallsBackToTheActiveWindow) {
    ASSERT_EQ(g_probeApp.m_pMainWnd, nullptr);
    CWnd* main = g_probeApp.GetMainWnd();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->m_hWnd, ::GetActiveWindow());

    CWnd window;
    g_probeApp.m_pMainWnd = &window;
    EXPECT_EQ(g_probeApp.GetMainWnd(), &window);
    g_probeApp.m_pMainWnd = nullptr;
}

TEST(WinApp, StartNamesTheApplicationAfterTheExecutable) {
    g_probeApp.Start(::GetModuleHandleW(nullptr), nullptr);
    EXPECT_EQ(g_probeApp.GetAppName(), L"framework_test");
    EXPECT_EQ(CString(g_probeApp.m_lpCmdLine), L"");
}

TEST(WinApp, RegistryKeyIsOnlyRecorded) {
    const wchar_t* name = L"应用程序向导生成的本地应用程序-framework-test";
    g_probeApp.SetRegistryKey(name);
    g_probeApp.ExitInstance();
    EXPECT_EQ(g_probeApp.GetRegistryKey(), name);
    HKEY key = nullptr;
    const CString path = CString(L"Software\\") + name;
    EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST(WinApp, RestartCommandLineIsTheArgumentsThenTheSwitch) {
    const wchar_t* id = L"{01234567-89AB-CDEF-0123-456789ABCDEF}";
    EXPECT_EQ(MakeRestartCommandLine(L"", id),
              L"/RestartByRestartManager:{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(MakeRestartCommandLine(nullptr, id),
              L"/RestartByRestartManager:{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(MakeRestartCommandLine(L"\"a b\" c", id),
              L"\"a b\" c /RestartByRestartManager:{01234567-89AB-CDEF-0123-456789ABCDEF}");
}

TEST(WinApp, CommandsNoWindowTakesReachTheApplication) {
    LRESULT result = 0;
    const int before = g_probeApp.helpCommands;
    // CWnd has no entries of its own, so the command goes on to the application's map.
    class Exposed : public CWnd {
      public:
        using CWnd::OnWndMsg;
    } exposed;
    EXPECT_TRUE(exposed.OnWndMsg(WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0, result));
    EXPECT_EQ(g_probeApp.helpCommands, before + 1);
    EXPECT_FALSE(exposed.OnWndMsg(WM_COMMAND, MAKEWPARAM(ID_HELP + 1, 0), 0, result));
    EXPECT_FALSE(exposed.OnWndMsg(WM_PAINT, 0, 0, result));
}

TEST(ShellSupport, StartUpPiecesAreSetUpAndReleased) {
    AfxEnableControlContainer();
    EXPECT_TRUE(AfxControlContainerEnabled());

    {
        CShellManager manager;
        EXPECT_EQ(AfxGetShellManager(), &manager);
    }
    EXPECT_EQ(AfxGetShellManager(), nullptr);

    CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerWindows));
    EXPECT_NE(dynamic_cast<CMFCVisualManagerWindows*>(CMFCVisualManager::GetInstance()), nullptr);
    ControlBarCleanUp();
    EXPECT_EQ(CMFCVisualManager::GetInstance(), nullptr);
}

}  // namespace
