// The application object, the top of the layer. The program defines exactly one global object
// of a class derived from CWinApp (the thread object of its first thread, window.h); the layer's
// wWinMain finds it, fills in the instance handle and the command line, runs InitInstance, then
// ExitInstance. The installer's InitInstance runs its dialog modally to the end, so the layer
// has no message loop of its own.
#pragma once

#include <windows.h>

#include "framework/text.h"
#include "framework/window.h"

// Restart-manager support: restart after a crash or update. The other bits (recovery,
// autosave, reopening files) are not provided by this layer.
inline constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RESTART = 0x01;

// 57670: the framework's help command.
inline constexpr UINT ID_HELP = 0xE146;

class CWinApp : public CWinThread {
  public:
    // Registers the object as the application. A null name: the name is taken from the
    // executable's file name when the program starts.
    explicit CWinApp(LPCWSTR lpszAppName = nullptr);
    ~CWinApp() override;

    // With AFX_RESTART_MANAGER_SUPPORT_RESTART set, registers the process with the restart
    // manager: restart command line = the program's arguments and the restart switch.
    virtual BOOL InitInstance();
    // Writes nothing: no settings are kept. Returns 0, the exit code of the process.
    virtual int ExitInstance();

    // ID_HELP. The installer ships no help file, so there is nothing to open.
    void OnHelp() {}

    const CString& GetAppName() const { return m_strAppName; }
    const CString& GetRegistryKey() const { return m_strRegistryKey; }

    // Filled by wWinMain before InitInstance.
    HINSTANCE m_hInstance = nullptr;
    LPCWSTR m_lpCmdLine = L"";
    DWORD m_dwRestartManagerSupportFlags = 0;

    // wWinMain's start: records the process's parameters and settles the application name.
    void Start(HINSTANCE hInstance, LPCWSTR lpCmdLine);

  protected:
    // Only names the place where settings would be kept; this layer keeps none, so nothing in
    // the registry is created or read.
    void SetRegistryKey(LPCWSTR lpszRegistryKey) { m_strRegistryKey = lpszRegistryKey; }

  private:
    CString m_strAppName;
    CString m_strRegistryKey;
};

// The one application object, or null when the program has none.
CWinApp* AfxGetApp();

// The restart command line: `args`, a space when there are any, then the restart switch
// "/RestartByRestartManager:" with `id`.
CString MakeRestartCommandLine(LPCWSTR args, LPCWSTR id);
