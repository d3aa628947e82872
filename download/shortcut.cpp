#include "download/shortcut.h"

#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <string>

#include "win32/scoped_win.h"

std::wstring ProgramFolder(const std::wstring& programPath) {
    const std::size_t slash = programPath.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : programPath.substr(0, slash);
}

BOOL CreateDesktopShortcut(const wchar_t* programPath) {
    // Declared first so it goes last: the interfaces below are released, in the reverse order
    // of their creation, before COM is uninitialised.
    const win::ComInit com;
    if (!com.ok()) {
        return FALSE;
    }
    Microsoft::WRL::ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&link)))) {
        return FALSE;
    }
    // Whether the link is usable is decided by the save alone; these setters only shape it.
    link->SetPath(programPath);
    link->SetWorkingDirectory(ProgramFolder(programPath).c_str());
    link->SetDescription(L"tovek.exe");

    Microsoft::WRL::ComPtr<IPersistFile> persist;
    if (FAILED(link.As(&persist))) {
        return FALSE;
    }
    wchar_t desktop[MAX_PATH] = {};
    // Without a desktop folder the link would land at "\岚朔.lnk", the root of the current
    // drive: no link at all is better.
    if (!SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOP, FALSE) || desktop[0] == L'\0') {
        return FALSE;
    }
    // "<desktop>\<name>.lnk".
    const std::wstring linkPath = std::wstring(desktop) + L"\\" + kShortcutName + L".lnk";
    return SUCCEEDED(persist->Save(linkPath.c_str(), TRUE)) ? TRUE : FALSE;
}
