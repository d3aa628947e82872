// The About box, opened from the installer dialog's system menu.
#pragma once

#include "framework/framework.h"

class CAboutDlg : public CDialogEx {
  public:
    CAboutDlg();
    ~CAboutDlg() override;

    DECLARE_MESSAGE_MAP()
};
