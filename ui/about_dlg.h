// The About box, opened from the installer dialog's system menu.
#pragma once

#include "framework/framework.h"

class CAboutDlg : public CDialogEx {
  public:
    CAboutDlg();
    ~CAboutDlg() override;

    BOOL OnInitDialog() override;

  protected:
    // The program's icon again, at the new monitor's scale.
    void OnDpiChanged(UINT dpi) override;

  private:
    // The template's icon control (the static control that shows an icon) given the program's
    // icon at `dpi`: the control loads it once, at the system's DPI.
    void ShowIconAt(UINT dpi);

    framework::UniqueIcon m_icon;

    DECLARE_MESSAGE_MAP()
};
