#include <gtest/gtest.h>

#include "cstring_print.h"

#include "framework/framework.h"
#include "gui_support.h"
#include "probe_app.h"
#include "probe_ids.h"

namespace {

class ProbeDlg : public CDialog {
  public:
    ProbeDlg() : CDialog(IDD_PROBE) {}

    CString m_strEdit;
    CString m_strStatus;
    CEdit m_edit;
    bool m_exchangeMissingFirst = false;
    bool m_swallowSysCommands = false;
    int m_sysCommands = 0;
    HICON m_dragIcon = nullptr;

  protected:
    void DoDataExchange(CDataExchange* pDX) override {
        if (m_exchangeMissingFirst) {
            DDX_Text(pDX, 999, m_strEdit);
        }
        DDX_Text(pDX, IDC_PROBE_EDIT, m_strEdit);
        DDX_Control(pDX, IDC_PROBE_EDIT, m_edit);
        DDX_Text(pDX, IDC_PROBE_STATUS, m_strStatus);
    }
    void OnSysCommand(UINT nID, LPARAM lParam) {
        ++m_sysCommands;
        if (!m_swallowSysCommands) {
            CDialog::OnSysCommand(nID, lParam);
        }
    }
    HCURSOR OnQueryDragIcon() { return m_dragIcon; }

    DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(ProbeDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()
// clang-format on

HWND Edit(const ProbeDlg& dlg) {
    return dlg.GetDlgItem(IDC_PROBE_EDIT);
}

TEST(Dialog, DataExchangeMovesBothWays) {
    ProbeDlg dlg;
    dlg.m_strEdit = L"pushed by the first exchange";
    const INT_PTR result = gui::RunScripted(dlg, [&] {
        EXPECT_EQ(gui::Text(Edit(dlg)), L"pushed by the first exchange");
        EXPECT_EQ(dlg.m_edit.m_hWnd, Edit(dlg));

        dlg.m_strStatus = L"状态";
        EXPECT_TRUE(dlg.UpdateData(FALSE));
        EXPECT_EQ(gui::ItemText(dlg.m_hWnd, IDC_PROBE_STATUS), L"状态");

        ::SetWindowTextW(Edit(dlg), L"typed");
        EXPECT_TRUE(dlg.UpdateData(TRUE));
        EXPECT_EQ(dlg.m_strEdit, L"typed");
        dlg.EndDialog(7);
    });
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(dlg.HasEnded());
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST(Dialog, FailedExchangeStopsThePass) {
    ProbeDlg dlg;
    dlg.m_exchangeMissingFirst = true;
    dlg.m_strEdit = L"never shown";
    gui::RunScripted(dlg, [&] {
        EXPECT_FALSE(dlg.UpdateData(FALSE));
        EXPECT_EQ(gui::Text(Edit(dlg)), L"");
        EXPECT_EQ(dlg.m_edit.m_hWnd, nullptr);
        dlg.EndDialog(IDCANCEL);
    });
}

TEST(Dialog, OkButtonReadsTheControlsAndEndsWithIdok) {
    ProbeDlg dlg;
    const INT_PTR result = gui::RunScripted(dlg, [&] {
        ::SetWindowTextW(Edit(dlg), L"typed");
        gui::Click(dlg.m_hWnd, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dlg.m_strEdit, L"typed");
}

TEST(Dialog, EscapeEndsWithIdcancelWithoutReadingBack) {
    ProbeDlg dlg;
    const INT_PTR result = gui::RunScripted(dlg, [&] {
        ::SetWindowTextW(Edit(dlg), L"typed");
        gui::PressKey(Edit(dlg), VK_ESCAPE);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dlg.m_strEdit, L"");
}

TEST(Dialog, DefaultHandlingRunsAfterAHandlerThatAsksForIt) {
    ProbeDlg passes;
    const INT_PTR result = gui::RunScripted(
        passes, [&] { ::PostMessageW(passes.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0); });
    EXPECT_EQ(result, IDCANCEL);  // the system turns the close into IDCANCEL
    EXPECT_EQ(passes.m_sysCommands, 1);

    ProbeDlg swallows;
    swallows.m_swallowSysCommands = true;
    const INT_PTR kept = gui::RunScripted(swallows, [&] {
        ::PostMessageW(swallows.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        gui::PumpUntil([&] { return swallows.m_sysCommands == 1; }, 5000);
        gui::Pump(200);
        EXPECT_FALSE(swallows.HasEnded());
        swallows.EndDialog(5);
    });
    EXPECT_EQ(kept, 5);
}

TEST(Dialog, DragIconIsReturnedDirectly) {
    ProbeDlg dlg;
    dlg.m_dragIcon = ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    gui::RunScripted(dlg, [&] {
        EXPECT_EQ(dlg.SendMessage(WM_QUERYDRAGICON), reinterpret_cast<LRESULT>(dlg.m_dragIcon));
        dlg.EndDialog(IDOK);
    });
}

TEST(Dialog, UnparentedDialogIsOwnedByTheMainWindowWhichIsForgottenAtTheEnd) {
    ProbeDlg outer;
    g_probeApp.m_pMainWnd = &outer;
    HWND innerOwner = nullptr;
    gui::RunScripted(outer, [&] {
        ProbeDlg inner;
        gui::RunScripted(inner, [&] {
            innerOwner = ::GetWindow(inner.m_hWnd, GW_OWNER);
            inner.EndDialog(IDOK);
        });
        EXPECT_EQ(innerOwner, outer.m_hWnd);
        EXPECT_EQ(g_probeApp.m_pMainWnd, &outer);
        outer.EndDialog(IDOK);
    });
    EXPECT_NE(innerOwner, nullptr);
    EXPECT_EQ(g_probeApp.m_pMainWnd, nullptr);
}

TEST(Dialog, MissingTemplateGivesMinusOneAndNoMainWindow) {
    CDialog missing(9999);
    g_probeApp.m_pMainWnd = &missing;
    EXPECT_EQ(missing.DoModal(), -1);
    EXPECT_EQ(missing.m_hWnd, nullptr);
    EXPECT_EQ(g_probeApp.m_pMainWnd, nullptr);
}

TEST(Dialog, CommandsTheDialogDoesNotTakeReachTheApplication) {
    ProbeDlg dlg;
    const int before = g_probeApp.helpCommands;
    gui::RunScripted(dlg, [&] {
        ::PostMessageW(dlg.m_hWnd, WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
        EXPECT_TRUE(gui::PumpUntil([&] { return g_probeApp.helpCommands == before + 1; }, 5000));
        dlg.EndDialog(IDOK);
    });
}

}  // namespace
