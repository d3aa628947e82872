#include "ui/install_logic.h"

#include "win32/path_text.h"

namespace ui {

CString NextStatusText(const CString& current) {
    const CString base(kStatusBase);
    if (current == base) {
        return base + L".";
    }
    if (current == base + L".") {
        return base + L"..";
    }
    if (current == base + L"..") {
        return base + L"...";
    }
    return base;
}

CString ProposedInstallDir(const CString& moduleDir) {
    return moduleDir.IsEmpty() ? CString()
                               : CString(JoinPath(moduleDir.GetString(), L"tovek").c_str());
}

int CenteredIconOffset(int extent, int iconExtent) {
    return (extent - iconExtent + 1) / 2;
}

}  // namespace ui
