// The ui tests' application object: the framework's own, whose main window the dialogs and the
// folder picker take as their owner. And the installer dialog with its handlers and members
// open to the tests.
#pragma once

#include "framework/app.h"
#include "ui/install_dlg.h"

extern CWinApp g_testApp;

class TestDlg : public CtovekinstallDlg {
  public:
    // `moduleDir`: the installer's own folder, from which the dialog proposes the install folder.
    explicit TestDlg(const CString& moduleDir = L"C:\\installer") : CtovekinstallDlg(moduleDir) {}

    using CtovekinstallDlg::BusySequence;
    using CtovekinstallDlg::ClosingSequence;
    using CtovekinstallDlg::m_hWorker;
    using CtovekinstallDlg::m_icons;
    using CtovekinstallDlg::m_strInstallDir;
    using CtovekinstallDlg::m_strStatus;
    using CtovekinstallDlg::OnInstall;

    HWND Item(int id) const { return GetDlgItem(id); }
};
