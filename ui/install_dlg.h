// The installer's main window: the folder, 浏览..., 安装, the status line, the About item of the
// system menu, the busy look that the download worker switches on and off, the timers, and the
// install's progress on the taskbar button.
#pragma once

#include <windows.h>

#include "framework/framework.h"
#include "res/resource.h"
#include "ui/taskbar_progress.h"
#include "ui/ui_calls.h"
#include "win32/scoped_win.h"

// Window timers of the dialog.
inline constexpr UINT_PTR TIMER_STATUS = 999;   // status-line animation, every 500 ms
inline constexpr UINT_PTR TIMER_CLOSE = 998;    // ends the dialog with IDOK on its first tick
inline constexpr UINT_PTR TIMER_TASKBAR = 997;  // the install's progress to the taskbar, 4 a second

class CtovekinstallDlg : public CDialogEx {
  public:
    // `moduleDir`: the installer's own folder, without a trailing backslash; the proposed
    // install folder is that followed by "\tovek".
    explicit CtovekinstallDlg(const CString& moduleDir);
    ~CtovekinstallDlg() override;

    BOOL OnInitDialog() override;

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    // The icons again, at the new monitor's scale.
    void OnDpiChanged(UINT dpi) override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnInstall();
    void OnBrowse();
    void OnTimer(UINT_PTR nIDEvent);
    // The shell made (or made again) the dialog's taskbar button: the progress may go there.
    LRESULT OnTaskbarButtonCreated(WPARAM wParam, LPARAM lParam);
    // The start question is about to show: the taskbar shows no progress any more.
    void ClearTaskbarProgress();

    // The busy look (read-only edit box, both buttons disabled) or the idle look (writable,
    // enabled), with `status` on the status line.
    void SetBusy(bool busy, const CString& status);
    // The worker's first act: busy look with the base status text, TIMER_STATUS started.
    void BusySequence();
    // The worker's last act: idle look, TIMER_STATUS stopped, TIMER_CLOSE armed.
    void ClosingSequence();

    // The caption's and the task bar's, at the window's DPI.
    framework::WindowIcons m_icons;
    // Set once, by the first OnInstall that starts the worker. Nothing waits on the worker or
    // reads its exit code; the handle is only released with the dialog.
    win::UniqueHandle m_hWorker;
    CString m_strInstallDir;
    CEdit m_editInstallDir;
    CButton m_btnBrowse;
    CButton m_btnInstall;
    CString m_strStatus;
    // Read from download::RunProgress on every TIMER_TASKBAR tick, from the busy sequence on.
    ui::TaskbarProgress m_taskbar;

  private:
    const CString m_strModuleDir;

    // Serves the worker's acts on the UI thread while the dialog runs; the last member, so it
    // closes before anything else of the dialog goes.
    ui::UiCallHost m_workerCalls;

    friend class InstallDlgLink;

    DECLARE_MESSAGE_MAP()
};
