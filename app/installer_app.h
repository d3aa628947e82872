// The installer's application object: start-up, the dialog run modally, shutdown.
#pragma once

#include "framework/framework.h"

class CtovekinstallApp : public CWinApp {
  public:
    // Restart-manager support on (restart only); nothing else of the framework's is set.
    CtovekinstallApp();
    ~CtovekinstallApp() override;

    // The installer's whole life; always FALSE, so the framework runs no message loop of its
    // own and the process ends.
    BOOL InitInstance() override;

    // Fills the four members below from the running executable's path.
    void SplitModulePath();

    CString m_strModulePath;   // full path of the executable
    CString m_strModuleDir;    // its folder, without a trailing backslash
    CString m_strModuleName;   // its file name
    CString m_strModuleTitle;  // the file name without its last extension

    DECLARE_MESSAGE_MAP()
};
