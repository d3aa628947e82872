// The installer's main window: the folder, 浏览..., 安装, the status line, the About item of the
// system menu, the busy look that the download worker switches on and off, and the two timers.
#pragma once

#include <windows.h>

#include "framework/framework.h"
#include "res/resource.h"
#include "ui/ui_calls.h"

// Window timers of the dialog.
inline constexpr UINT_PTR TIMER_STATUS = 999;  // status-line animation, every 500 ms
inline constexpr UINT_PTR TIMER_CLOSE = 998;   // ends the dialog with IDOK on its first tick

class CtovekinstallDlg : public CDialogEx {
  public:
    CtovekinstallDlg();
    ~CtovekinstallDlg() override;

    BOOL OnInitDialog() override;

  protected:
    void DoDataExchange(CDataExchange* pDX) override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnInstall();
    void OnBrowse();
    void OnTimer(UINT_PTR nIDEvent);

    // The busy look (read-only edit box, both buttons disabled) or the idle look, with `status`
    // on the status line. Callers pass opposite flags.
    void SetBusy(bool readOnly, bool enableButtons, const CString& status);
    // The worker's first act: busy look with the base status text, TIMER_STATUS started.
    void BusySequence();
    // The worker's last act: idle look, TIMER_STATUS stopped, TIMER_CLOSE armed.
    void ClosingSequence();

    HICON m_hIcon;
    HANDLE m_hWorker;  // set once, by the first OnInstall that starts the worker
    CString m_strInstallDir;
    CEdit m_editInstallDir;
    CButton m_btnBrowse;
    CButton m_btnInstall;
    CString m_strStatus;

  private:
    // Creates the whole folder chain of m_strInstallDir; false (after the warning) when that
    // failed.
    bool CreateInstallDir();

    // Serves the worker's acts on the UI thread while the dialog runs; the last member, so it
    // closes before anything else of the dialog goes.
    ui::UiCallHost m_workerCalls;

    friend class InstallDlgLink;

    DECLARE_MESSAGE_MAP()
};

// The download worker's only way to the dialog, made from the worker's thread parameter.
//
// Each act runs on the UI thread through the dialog's UiCallHost (ui_calls.h) and the worker
// waits for it: the busy and closing sequences and the read of the folder each as one unit that
// no timer tick splits, the question inside a message box owned by the dialog. Once the dialog
// has ended (EndDialog, or its object destroyed) every act fails at once without touching it:
// false, the empty folder, answer 0. The parameter is never dereferenced on the worker's
// thread, so a worker that starts after the dialog has gone is safe too.
class InstallDlgLink {
  public:
    explicit InstallDlgLink(LPVOID dialog);

    bool RunBusySequence() const;
    // The dialog's m_strInstallDir.
    CString ReadInstallDir() const;
    // MessageBox owned by the dialog; the status animation goes on meanwhile.
    int Ask(const CString& text, const CString& caption, UINT type) const;
    bool RunClosingSequence() const;
    // False once the dialog object has gone, or an act has been refused because the dialog had
    // ended.
    bool IsOpen() const { return link_.IsOpen(); }

  private:
    CtovekinstallDlg* dialog_;
    ui::UiCallLink link_;
};
