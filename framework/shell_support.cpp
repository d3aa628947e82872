#include "framework/shell_support.h"

namespace {

bool g_controlContainer = false;
CShellManager* g_shellManager = nullptr;
std::unique_ptr<CObject> g_visualManager;

}  // namespace

void AfxEnableControlContainer() {
    g_controlContainer = true;
}
bool AfxControlContainerEnabled() {
    return g_controlContainer;
}

CShellManager::CShellManager() {
    g_shellManager = this;
}

CShellManager::~CShellManager() {
    if (g_shellManager == this) {
        g_shellManager = nullptr;
    }
}

CShellManager* AfxGetShellManager() {
    return g_shellManager;
}

void CMFCVisualManager::SetDefaultManager(const CRuntimeClass* pRTI) {
    g_visualManager.reset(pRTI->m_pfnCreateObject());
}

CMFCVisualManager* CMFCVisualManager::GetInstance() {
    return static_cast<CMFCVisualManager*>(g_visualManager.get());
}

void ControlBarCleanUp() {
    g_visualManager.reset();
}
