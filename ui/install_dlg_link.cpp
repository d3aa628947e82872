#include "ui/install_dlg_link.h"

#include "ui/install_dlg.h"

InstallDlgLink::InstallDlgLink(LPVOID dialog)
    : dialog_(static_cast<CtovekinstallDlg*>(dialog)), link_(dialog_) {}

bool InstallDlgLink::RunBusySequence() const {
    return link_.Run([this] { dialog_->BusySequence(); });
}

CString InstallDlgLink::ReadInstallDir() const {
    CString folder;
    link_.Run([this, &folder] { folder = dialog_->m_strInstallDir; });
    return folder;
}

int InstallDlgLink::Ask(const CString& text, const CString& caption, UINT type) const {
    int answer = 0;
    link_.Run([this, &answer, &text, &caption, type] {
        answer = dialog_->MessageBox(text, caption, type);
        // The dialog may have been ended from inside the box's message loop.
        if (dialog_->HasEnded()) {
            answer = 0;
        }
    });
    return answer;
}

bool InstallDlgLink::RunClosingSequence() const {
    return link_.Run([this] { dialog_->ClosingSequence(); });
}
