// A stand-in for the download worker, linked into a test build of the installer in place of the
// real one: the same acts on the dialog, but it stays busy until the test driver lets it go, so
// the busy look, the status animation, the start question and closing while busy can be seen
// from outside.
//
// Each start appends the folder it read to <folder>\workers.txt. It then waits (at most 60 s,
// or until the dialog has gone) for one of two events named after the process id:
// Local\tovek-slow-<pid>-close runs the closing sequence; Local\tovek-slow-<pid>-ask first asks
// the start question and writes the answer's number to <folder>\answer.txt.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "slow_worker_events.h"
#include "ui/download_worker.h"
#include "ui/install_dlg_link.h"
#include "ui/texts.h"
#include "win32/scoped_win.h"

namespace {

std::wstring EventName(const wchar_t* what) {
    return SlowWorkerEvent(::GetCurrentProcessId(), what);
}

void Append(const std::wstring& path, const std::wstring& line) {
    std::ofstream out(std::filesystem::path(path), std::ios::app | std::ios::binary);
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();  // the terminator
    out << utf8 << '\n';
}

}  // namespace

DWORD WINAPI DownloadThreadProc(LPVOID pParam) {
    const win::UniqueHandle close(
        ::CreateEventW(nullptr, TRUE, FALSE, EventName(L"close").c_str()));
    const win::UniqueHandle ask(::CreateEventW(nullptr, TRUE, FALSE, EventName(L"ask").c_str()));
    const InstallDlgLink dialog(pParam);
    dialog.RunBusySequence();
    const std::wstring folder = dialog.ReadInstallDir().GetString();
    Append(folder + L"\\workers.txt", folder);

    const HANDLE events[] = {close.get(), ask.get()};
    DWORD which = WAIT_TIMEOUT;
    for (int waited = 0; waited < 60000 && which == WAIT_TIMEOUT && dialog.IsOpen();
         waited += 100) {
        which = ::WaitForMultipleObjects(2, events, FALSE, 100);
    }
    if (which == WAIT_OBJECT_0 + 1) {
        const int answer =
            dialog.Ask(ui::kStartQuestion, ui::kBoxCaption, MB_YESNO | MB_ICONQUESTION);
        Append(folder + L"\\answer.txt", std::to_wstring(answer));
    }
    dialog.RunClosingSequence();
    return 0;
}
