#include "ui/about_dlg.h"

#include <utility>

#include "res/resource.h"

CAboutDlg::CAboutDlg() : CDialogEx(IDD_ABOUTBOX) {}

CAboutDlg::~CAboutDlg() = default;

// 确定, Esc and the close box end the box through the base's OnOK and OnCancel.
// clang-format off
BEGIN_MESSAGE_MAP(CAboutDlg, CDialogEx)
END_MESSAGE_MAP()
// clang-format on

BOOL CAboutDlg::OnInitDialog() {
    const BOOL focus = CDialogEx::OnInitDialog();
    ShowIconAt(framework::WindowDpi(m_hWnd));
    return focus;
}

void CAboutDlg::OnDpiChanged(UINT dpi) {
    ShowIconAt(dpi);
}

void CAboutDlg::ShowIconAt(UINT dpi) {
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        wchar_t kind[16] = {};
        ::GetClassNameW(child, kind, 16);
        if (::lstrcmpiW(kind, L"Static") != 0 ||
            (::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
            continue;
        }
        framework::UniqueIcon icon(framework::LoadIconAt(AfxGetResourceHandle(), IDR_MAINFRAME,
                                                         SM_CXICON, SM_CYICON, dpi));
        if (icon.valid()) {
            ::SendMessageW(child, STM_SETICON, reinterpret_cast<WPARAM>(icon.get()), 0);
            m_icon = std::move(icon);  // the one shown before goes now
        }
        return;
    }
}
