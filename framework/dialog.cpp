#include "framework/dialog.h"

#include <string>

namespace {

// The thread forgets its main window once that window is gone.
void ForgetMainWindow(const CWnd* wnd) {
    if (CWinThread* thread = AfxGetThread(); thread != nullptr && thread->m_pMainWnd == wnd) {
        thread->m_pMainWnd = nullptr;
    }
}

}  // namespace

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    if (pDX->Failed()) {
        return;
    }
    CWnd control;
    control.m_hWnd = pDX->m_pDlgWnd->GetDlgItem(nIDC);
    if (control.m_hWnd == nullptr) {
        pDX->Fail();
        return;
    }
    CString shown;
    control.GetWindowText(shown);
    if (pDX->m_bSaveAndValidate) {
        value = shown;
    } else if (shown != value) {
        control.SetWindowText(value);
    }
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control) {
    if (pDX->Failed()) {
        return;
    }
    const HWND hwnd = pDX->m_pDlgWnd->GetDlgItem(nIDC);
    if (hwnd == nullptr) {
        pDX->Fail();
        return;
    }
    control.m_hWnd = hwnd;
}

// clang-format off
BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()
// clang-format on

CDialog::CDialog(UINT nIDTemplate) : m_nIDTemplate(nIDTemplate) {}

INT_PTR CDialog::DoModal() {
    const HWND owner = SafeOwner();
    m_bEnded = false;
    const INT_PTR result =
        ::DialogBoxParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_nIDTemplate), owner,
                          &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    // A window that was never created sent no WM_NCDESTROY: the main window is forgotten here.
    ForgetMainWindow(this);
    return result;
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return dx.Failed() ? FALSE : TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::EndDialog(int nResult) {
    m_bEnded = true;
    ::EndDialog(m_hWnd, nResult);
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) {
        return;
    }
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::OnDpiChanged(UINT) {}

HWND CDialog::SafeOwner() const {
    if (CWinThread* thread = AfxGetThread()) {
        const CWnd* main = thread->m_pMainWnd;
        if (main != nullptr && main != this && main->m_hWnd != nullptr) {
            return main->m_hWnd;
        }
    }
    return ::GetActiveWindow();
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CDialog*>(lParam);
        ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->m_hWnd = hwnd;
        return self->OnInitDialog();
    }
    auto* self = reinterpret_cast<CDialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    if (self == nullptr) {
        return FALSE;
    }
    if (message == WM_DPICHANGED) {
        self->OnDpiChanged(LOWORD(wParam));
    }
    LRESULT result = 0;
    const bool handled = self->OnWndMsg(message, wParam, lParam, result);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        self->m_hWnd = nullptr;
        ForgetMainWindow(self);
    }
    if (!handled) {
        return FALSE;
    }
    // Of the messages the maps take, only this one returns its result directly; every other
    // goes through DWLP_MSGRESULT.
    if (message == WM_QUERYDRAGICON) {
        return static_cast<INT_PTR>(result);
    }
    ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
}
