// Modal dialogs from dialog templates, and dialog data exchange between members and controls.
#pragma once

#include <windows.h>

#include "framework/text.h"
#include "framework/window.h"

// One pass of UpdateData: its direction, its dialog, and whether an exchange has failed. Once
// one has failed, the later exchanges of the pass do nothing.
class CDataExchange {
  public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

    void Fail() { m_bFailed = true; }
    bool Failed() const { return m_bFailed; }

    BOOL m_bSaveAndValidate;  // TRUE: controls into members; FALSE: members into controls
    CWnd* m_pDlgWnd;

  private:
    bool m_bFailed = false;
};

// The text of control `nIDC` and `value`. A control already showing the text is not set again,
// so an unchanged edit box keeps its caret and selection.
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
// Attaches the wrapper `control` to control `nIDC` (in either direction).
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control);

class CDialog : public CWnd {
  public:
    // The owner is the thread's main window, else the active window.
    explicit CDialog(UINT nIDTemplate);
    ~CDialog() override = default;

    // Creates the dialog from its template and runs it until EndDialog. Returns the result
    // given to EndDialog, or -1 when the dialog could not be created.
    virtual INT_PTR DoModal();
    // The base attaches and fills the controls with UpdateData(FALSE). TRUE: the system puts
    // the focus on the first tab stop.
    virtual BOOL OnInitDialog();
    // Ends the modal loop with `nResult`. The window is destroyed once the current message has
    // been handled.
    void EndDialog(int nResult);
    // True from EndDialog until the next DoModal: the dialog takes no more work.
    bool HasEnded() const { return m_bEnded; }

    // One pass of DoDataExchange: TRUE moves the controls into the members, FALSE the members
    // into the controls. FALSE when an exchange failed.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  protected:
    // The dialog's exchanges, in order; the base has none.
    virtual void DoDataExchange(CDataExchange* pDX);
    // UpdateData(TRUE), then EndDialog(IDOK) when that succeeded.
    virtual void OnOK();
    // EndDialog(IDCANCEL).
    virtual void OnCancel();
    // The window has moved to a monitor of another scale, now `dpi` (WM_DPICHANGED). Called
    // before the system's own handling, which then rescales the template's layout and fonts
    // and takes the window to the rectangle Windows proposes; the base does nothing.
    virtual void OnDpiChanged(UINT dpi);

    UINT m_nIDTemplate;

    DECLARE_MESSAGE_MAP()

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    HWND SafeOwner() const;

    bool m_bEnded = false;
};

class CDialogEx : public CDialog {
  public:
    explicit CDialogEx(UINT nIDTemplate) : CDialog(nIDTemplate) {}
};
