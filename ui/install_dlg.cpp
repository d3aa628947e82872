#include "ui/install_dlg.h"

#include <shlobj.h>
#include <shlwapi.h>

#include "download/install_run.h"
#include "ui/about_dlg.h"
#include "ui/download_worker.h"
#include "ui/folder_picker.h"
#include "ui/install_dlg_link.h"
#include "ui/install_logic.h"
#include "ui/texts.h"

CtovekinstallDlg::CtovekinstallDlg(const CString& moduleDir)
    : CDialogEx(IDD_INSTALL_DIALOG),
      m_icons(IDR_MAINFRAME),
      m_strModuleDir(moduleDir),
      m_workerCalls(this, [this] { return m_hWnd != nullptr && !HasEnded(); }) {}

CtovekinstallDlg::~CtovekinstallDlg() = default;

void CtovekinstallDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_INSTALL_DIR, m_strInstallDir);
    DDX_Control(pDX, IDC_INSTALL_DIR, m_editInstallDir);
    DDX_Control(pDX, IDC_BROWSE, m_btnBrowse);
    DDX_Control(pDX, IDOK, m_btnInstall);
    DDX_Text(pDX, IDC_STATUS, m_strStatus);
}

// IDOK is 安装 and Enter: it installs and never ends the dialog. IDCANCEL (Esc, Alt+F4, the
// close box) ends it in every state, the busy one included.
// clang-format off
BEGIN_MESSAGE_MAP(CtovekinstallDlg, CDialogEx)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDCANCEL, &CtovekinstallDlg::OnCancel)
    ON_BN_CLICKED(IDOK, &CtovekinstallDlg::OnInstall)
    ON_BN_CLICKED(IDC_BROWSE, &CtovekinstallDlg::OnBrowse)
    ON_WM_TIMER()
    ON_REGISTERED_MESSAGE(ui::TaskbarButtonCreatedMessage(),
                          &CtovekinstallDlg::OnTaskbarButtonCreated)
END_MESSAGE_MAP()
// clang-format on

BOOL CtovekinstallDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();

    if (HMENU sysMenu = GetSystemMenu(FALSE)) {
        CString aboutMenu;
        aboutMenu.LoadString(IDS_ABOUTBOX);
        if (!aboutMenu.IsEmpty()) {
            ::AppendMenuW(sysMenu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(sysMenu, MF_STRING, IDM_ABOUTBOX, aboutMenu);
        }
    }

    m_icons.Set(m_hWnd, framework::WindowDpi(m_hWnd));
    // An elevated run hears the shell's message only when it lets it in.
    ::ChangeWindowMessageFilterEx(m_hWnd, ui::TaskbarButtonCreatedMessage(), MSGFLT_ALLOW, nullptr);

    m_strInstallDir = ui::ProposedInstallDir(m_strModuleDir);
    UpdateData(FALSE);

    // The focus goes to the first tab stop, 安装.
    return TRUE;
}

void CtovekinstallDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialogEx::OnSysCommand(nID, lParam);
    }
}

void CtovekinstallDlg::OnPaint() {
    if (!IsIconic()) {
        CDialogEx::OnPaint();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const UINT dpi = framework::WindowDpi(m_hWnd);
    const int cxIcon = framework::MetricAt(SM_CXICON, dpi);
    const int cyIcon = framework::MetricAt(SM_CYICON, dpi);
    RECT rect;
    GetClientRect(&rect);
    const int x = ui::CenteredIconOffset(rect.right - rect.left, cxIcon);
    const int y = ui::CenteredIconOffset(rect.bottom - rect.top, cyIcon);
    dc.DrawIcon(x, y, m_icons.Big());
}

HCURSOR CtovekinstallDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_icons.Big());
}

void CtovekinstallDlg::OnDpiChanged(UINT dpi) {
    m_icons.Set(m_hWnd, dpi);
}

void CtovekinstallDlg::OnInstall() {
    // One worker per dialog, and it installs into the folder that was tested when it started:
    // a second 安装 before its busy look arrives must not change m_strInstallDir under it.
    if (m_hWorker.valid()) {
        return;
    }
    UpdateData(TRUE);
    // A file of that name counts as existing.
    if (!::PathFileExistsW(m_strInstallDir)) {
        if (MessageBox(ui::kAskCreateFolder, ui::kBoxCaption, MB_YESNO | MB_ICONQUESTION) !=
            IDYES) {
            return;
        }
        // Every missing folder of the chain; one that appeared meanwhile does as well.
        const int r = ::SHCreateDirectoryExW(nullptr, m_strInstallDir, nullptr);
        if (r != ERROR_SUCCESS && r != ERROR_ALREADY_EXISTS) {
            MessageBox(ui::kCreateFolderFailed, ui::kBoxCaption, MB_OK | MB_ICONWARNING);
            return;
        }
    }
    DWORD threadId = 0;
    m_hWorker.reset(::CreateThread(nullptr, 0, &DownloadThreadProc, this, 0, &threadId));
    if (!m_hWorker.valid()) {
        ClosingSequence();
    }
}

void CtovekinstallDlg::OnBrowse() {
    const CString path = PickFolder();
    if (!path.IsEmpty()) {
        m_strInstallDir = path;
    }
    UpdateData(FALSE);
}

void CtovekinstallDlg::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == TIMER_STATUS) {
        // Driven by what the status line shows now, so a text put there by anyone restarts the
        // cycle at the base text.
        UpdateData(TRUE);
        m_strStatus = ui::NextStatusText(m_strStatus);
        UpdateData(FALSE);
    } else if (nIDEvent == TIMER_TASKBAR) {
        m_taskbar.Show(download::RunProgress().Read());
    } else if (nIDEvent == TIMER_CLOSE) {
        KillTimer(TIMER_CLOSE);
        CDialogEx::OnOK();
    }
    CDialogEx::OnTimer(nIDEvent);
}

LRESULT CtovekinstallDlg::OnTaskbarButtonCreated(WPARAM, LPARAM) {
    m_taskbar.Attach(ui::WindowTaskbar::Create(m_hWnd));
    return 0;
}

void CtovekinstallDlg::ClearTaskbarProgress() {
    KillTimer(TIMER_TASKBAR);
    m_taskbar.Clear();
}

void CtovekinstallDlg::SetBusy(bool busy, const CString& status) {
    m_editInstallDir.SetReadOnly(busy ? TRUE : FALSE);
    m_btnBrowse.EnableWindow(busy ? FALSE : TRUE);
    m_btnInstall.EnableWindow(busy ? FALSE : TRUE);
    m_strStatus = status;
    UpdateData(FALSE);
}

void CtovekinstallDlg::BusySequence() {
    SetBusy(true, ui::kStatusBase);
    SetTimer(TIMER_STATUS, 500);
    SetTimer(TIMER_TASKBAR, 250);
}

void CtovekinstallDlg::ClosingSequence() {
    SetBusy(false, L"");
    KillTimer(TIMER_STATUS);
    ClearTaskbarProgress();
    SetTimer(TIMER_CLOSE, 100);
}

// The worker's side of the dialog (install_dlg_link.h), defined here with the dialog it reaches
// into, so the worker knows the link alone and never the dialog.
InstallDlgLink::InstallDlgLink(LPVOID dialog)
    : dialog_(static_cast<CtovekinstallDlg*>(dialog)), link_(dialog_) {}

bool InstallDlgLink::RunBusySequence() const {
    return link_.Run([this] { dialog_->BusySequence(); });
}

CString InstallDlgLink::ReadInstallDir() const {
    CString folder;
    link_.Run([this, &folder] { folder = dialog_->m_strInstallDir; });
    return folder;
}

int InstallDlgLink::Ask(const CString& text, const CString& caption, UINT type) const {
    int answer = 0;
    link_.Run([this, &answer, &text, &caption, type] {
        // The download is over: the question shows with no progress on the taskbar.
        dialog_->ClearTaskbarProgress();
        answer = dialog_->MessageBox(text, caption, type);
        // The dialog may have been ended from inside the box's message loop.
        if (dialog_->HasEnded()) {
            answer = 0;
        }
    });
    return answer;
}

bool InstallDlgLink::RunClosingSequence() const {
    return link_.Run([this] { dialog_->ClosingSequence(); });
}
