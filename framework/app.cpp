#include "framework/app.h"

#include <objbase.h>
#include <shlwapi.h>

namespace {

// Set by the constructor, which runs during static initialisation; never destroyed, so a
// thread still running at exit finds either the object or null.
CWinApp* g_app = nullptr;

}  // namespace

CWinApp::CWinApp(LPCWSTR lpszAppName) : m_strAppName(lpszAppName) {
    if (g_app == nullptr) {
        g_app = this;
    }
}

CWinApp::~CWinApp() {
    if (g_app == this) {
        g_app = nullptr;
    }
}

void CWinApp::Start(HINSTANCE hInstance, LPCWSTR lpCmdLine) {
    m_hInstance = hInstance;
    m_lpCmdLine = lpCmdLine != nullptr ? lpCmdLine : L"";
    if (m_strAppName.IsEmpty()) {
        wchar_t path[MAX_PATH] = {};
        ::GetModuleFileNameW(hInstance, path, MAX_PATH);
        wchar_t* name = ::PathFindFileNameW(path);
        ::PathRemoveExtensionW(name);
        m_strAppName = name;
    }
}

BOOL CWinApp::InitInstance() {
    if ((m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART) != 0) {
        GUID guid{};
        ::CoCreateGuid(&guid);
        wchar_t id[40] = {};
        ::StringFromGUID2(guid, id, 40);
        ::RegisterApplicationRestart(MakeRestartCommandLine(m_lpCmdLine, id), 0);
    }
    return TRUE;
}

int CWinApp::ExitInstance() {
    return 0;
}

CWinApp* AfxGetApp() {
    return g_app;
}

CString MakeRestartCommandLine(LPCWSTR args, LPCWSTR id) {
    CString line(args);
    if (!line.IsEmpty()) {
        line += L' ';
    }
    line += L"/RestartByRestartManager:";
    line += id;
    return line;
}
