#include "ui/folder_picker.h"

#include <objbase.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include "framework/app.h"
#include "ui/texts.h"
#include "win32/scoped_win.h"

namespace {

HWND OwnerWindow() {
    CWinThread* thread = AfxGetThread();
    if (thread == nullptr) {
        return nullptr;
    }
    CWnd* main = thread->GetMainWnd();
    return main != nullptr ? main->GetSafeHwnd() : nullptr;
}

}  // namespace

CString PickFolder() {
    // Declared first, so it ends after every interface below is released.
    const win::ComInit com;
    if (!com.ok()) {
        return CString();
    }
    Microsoft::WRL::ComPtr<IFileOpenDialog> dialog;
    if (FAILED(
            CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&dialog)))) {
        return CString();
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS);
    dialog->SetTitle(ui::kPickerTitle);
    if (FAILED(dialog->Show(OwnerWindow()))) {
        return CString();
    }
    Microsoft::WRL::ComPtr<IShellItem> item;
    if (FAILED(dialog->GetResult(&item))) {
        return CString();
    }
    wchar_t* name = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) {
        return CString();
    }
    const win::CoTaskMemText owned(name);
    return CString(owned.get());
}
