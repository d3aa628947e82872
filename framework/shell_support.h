// Framework pieces the installer's start-up names but whose services it does not use: the
// control container, the shell manager and the visual manager. Each keeps just enough state to
// be set up and released in the order start-up and shutdown give.
#pragma once

#include <memory>

class CObject {
  public:
    virtual ~CObject() = default;
};

// Run-time class information: enough to create an object of a class named at run time.
struct CRuntimeClass {
    CObject* (*m_pfnCreateObject)();
};

// Inside a class: a run-time class that creates the class with its default constructor.
#define DECLARE_DYNCREATE(class_name)                                                   \
  public:                                                                               \
    static const CRuntimeClass* GetThisClass() {                                        \
        static const CRuntimeClass rtc = {[]() -> CObject* { return new class_name; }}; \
        return &rtc;                                                                    \
    }
#define RUNTIME_CLASS(class_name) (class_name::GetThisClass())

// Turns on the ActiveX control container with its default manager; the installer's dialogs host
// no such control, so only the switch is kept.
void AfxEnableControlContainer();
bool AfxControlContainerEnabled();

// The shell manager: at most one lives at a time and it is reachable while it does.
class CShellManager {
  public:
    CShellManager();
    ~CShellManager();
    CShellManager(const CShellManager&) = delete;
    CShellManager& operator=(const CShellManager&) = delete;
};
CShellManager* AfxGetShellManager();

// Draws the framework's own controls. The installer's dialogs use only system controls, so the
// managers draw nothing; the default one is created from a run-time class and released by
// ControlBarCleanUp.
class CMFCVisualManager : public CObject {
  public:
    // Replaces the default manager by a new object of `pRTI`.
    static void SetDefaultManager(const CRuntimeClass* pRTI);
    // The default manager, or null before SetDefaultManager and after ControlBarCleanUp.
    static CMFCVisualManager* GetInstance();
};

// The manager that leaves drawing to the Windows theme.
class CMFCVisualManagerWindows : public CMFCVisualManager {
  public:
    DECLARE_DYNCREATE(CMFCVisualManagerWindows)
};

// Releases the framework's global control-bar and visual-manager state.
void ControlBarCleanUp();
