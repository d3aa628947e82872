#include "download/shortcut.h"

#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <string>

namespace {

using Microsoft::WRL::ComPtr;

// Balances a successful CoInitialize, including the S_FALSE of a thread that already had
// COM: each success needs its own CoUninitialize.
class ComApartment {
  public:
    ComApartment() : hr_(CoInitialize(nullptr)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(hr_)) {
            CoUninitialize();
        }
    }
    bool ok() const { return SUCCEEDED(hr_); }

  private:
    HRESULT hr_;
};

}  // namespace

std::wstring ProgramFolder(const std::wstring& programPath) {
    const std::size_t slash = programPath.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : programPath.substr(0, slash);
}

BOOL CreateDesktopShortcut(const wchar_t* programPath) {
    // Declared first so it is destroyed last: every interface below is released before COM
    // is uninitialised.
    ComApartment com;
    if (!com.ok()) {
        return FALSE;
    }
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link.GetAddressOf())))) {
        return FALSE;
    }
    // Whether the link is usable is decided by the save alone; these setters only shape it.
    link->SetPath(programPath);
    link->SetWorkingDirectory(ProgramFolder(programPath).c_str());
    link->SetDescription(L"tovek.exe");

    ComPtr<IPersistFile> persist;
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
    const HRESULT saved = persist->Save(linkPath.c_str(), TRUE);

    // The interfaces go in the reverse order of their creation, then COM.
    persist.Reset();
    link.Reset();
    return SUCCEEDED(saved) ? TRUE : FALSE;
}
