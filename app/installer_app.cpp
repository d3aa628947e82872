#include "app/installer_app.h"

#include <commctrl.h>

#include <memory>
#include <optional>

#include "app/module_path.h"
#include "download/payload_config.h"
#include "download/retry_wait.h"
#include "download/staged_file.h"
#include "download/system_proxy.h"
#include "http/socket.h"
#include "ui/install_dlg.h"

// clang-format off
BEGIN_MESSAGE_MAP(CtovekinstallApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()
// clang-format on

CtovekinstallApp::CtovekinstallApp() : CWinApp(nullptr) {
    m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART;
}

CtovekinstallApp::~CtovekinstallApp() = default;

BOOL CtovekinstallApp::InitInstance() {
    // No result of these steps is examined: each failure only degrades what follows.
    INITCOMMONCONTROLSEX initCtrls{};
    initCtrls.dwSize = sizeof(initCtrls);
    initCtrls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&initCtrls);

    CWinApp::InitInstance();
    AfxEnableControlContainer();
    auto shellManager = std::make_unique<CShellManager>();
    CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerWindows));
    SetRegistryKey(L"应用程序向导生成的本地应用程序");
    SplitModulePath();

    // Winsock 2.2, started before the dialog and cleaned up only after it, so every transfer of
    // the worker falls inside.
    std::optional<net::WinsockSession> winsock(std::in_place);
    // The user's proxy (auto-detection, a PAC script) is looked up while the dialog is read,
    // not after 安装.
    download::PrefetchRoutes(DownloadBaseUrl,
                             {download::kProxyDiscoveryDeadline, RetryCancelEvent()});
    {
        CtovekinstallDlg dlg(m_strModuleDir);
        m_pMainWnd = &dlg;
        dlg.DoModal();

        // Nobody waits for the install any more: a retry pause ends now, not after its time.
        CancelRetryWaits();
        winsock.reset();
        // The worker may still run: no staged download may be caught half made when the
        // process exits under it.
        CloseStaging();
        shellManager.reset();
        ControlBarCleanUp();
    }
    // The dialog's window went with DoModal, so the framework has already forgotten it.
    return FALSE;
}

void CtovekinstallApp::SplitModulePath() {
    const CString path = app::ReadWholePath([this](wchar_t* buffer, DWORD size) {
        return ::GetModuleFileNameW(m_hInstance, buffer, size);
    });
    const auto length = static_cast<DWORD>(path.GetLength());
    app::ModulePathParts parts = app::SplitModulePathText(path.GetString(), length + 1u, length);
    m_strModulePath = parts.path;
    m_strModuleDir = parts.dir;
    m_strModuleName = parts.name;
    m_strModuleTitle = parts.title;
}
