// The ui tests' application object: the dialogs read the installer's folder from it.
#pragma once

#include "app/installer_app.h"

extern CtovekinstallApp g_testApp;

// The installer dialog with its handlers and members open to the tests.
#include "ui/install_dlg.h"

class TestDlg : public CtovekinstallDlg {
  public:
    using CtovekinstallDlg::BusySequence;
    using CtovekinstallDlg::ClosingSequence;
    using CtovekinstallDlg::m_hIcon;
    using CtovekinstallDlg::m_hWorker;
    using CtovekinstallDlg::m_strInstallDir;
    using CtovekinstallDlg::m_strStatus;
    using CtovekinstallDlg::OnInstall;

    HWND Item(int id) const { return GetDlgItem(id); }
};
