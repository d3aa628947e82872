#include "app/installer_app.h"

#include <commctrl.h>

#include <memory>
#include <optional>

#include "app/module_path.h"
#include "download/install_run.h"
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

    // Winsock and the proxy lookup, started before the dialog and ended only after it, so
    // every transfer of the worker falls inside and the proxy is looked up while the dialog is
    // read, not after 安装.
    std::optional<download::InstallerRun> run(std::in_place);
    {
        CtovekinstallDlg dlg(m_strModuleDir);
        m_pMainWnd = &dlg;
        dlg.DoModal();

        // Nobody waits for the install any more: retry waits end, and nothing of ours may be
        // made or published while the process exits under a worker that may still run.
        run.reset();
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
