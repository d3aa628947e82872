// The download worker's only way to the installer dialog, made from the worker's thread
// parameter.
//
// Each act runs on the UI thread through the dialog's UiCallHost (ui_calls.h) and the worker
// waits for it: the busy and closing sequences and the read of the folder each as one unit that
// no timer tick splits, the question inside a message box owned by the dialog. Once the dialog
// has ended (EndDialog, or its object destroyed) every act fails at once without touching it:
// false, the empty folder, answer 0. The parameter is never dereferenced on the worker's
// thread, so a worker that starts after the dialog has gone is safe too.
#pragma once

#include <windows.h>

#include "framework/text.h"
#include "ui/ui_calls.h"

class CtovekinstallDlg;

class InstallDlgLink {
  public:
    explicit InstallDlgLink(LPVOID dialog);

    bool RunBusySequence() const;
    // The dialog's m_strInstallDir.
    CString ReadInstallDir() const;
    // MessageBox owned by the dialog; the status animation goes on meanwhile, and the taskbar
    // shows no progress any more.
    int Ask(const CString& text, const CString& caption, UINT type) const;
    bool RunClosingSequence() const;
    // False once the dialog object has gone, or an act has been refused because the dialog had
    // ended.
    bool IsOpen() const { return link_.IsOpen(); }

  private:
    CtovekinstallDlg* dialog_;
    ui::UiCallLink link_;
};
