// commit_child FOLDER STEP INDEX [kill|hold] [block] [event=NAME]: stages the three payloads in
// FOLDER (each file's bytes "new <name>") and commits them. When the commit reaches CommitStep
// number STEP for payload INDEX, the process ends on the spot (kill: TerminateProcess, as Task
// Manager or a crash would end it) or stops there for good (hold: a commit whose process still
// runs), first setting the named event NAME if given.
// With "block", a folder appears under the last payload name once the first file is in place,
// so the commit fails and undoes itself (the kUndone steps).
// Exit code: 0 committed, 1 commit failed, 2 wrong usage; killed: 9.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "commit/payload_commit.h"
#include "staging/staged_file.h"
#include "win32/scoped_win.h"

namespace {

const std::vector<std::wstring> kNames = {L"tovek.exe", L"vcruntime140.dll", L"VMProtectSDK64.dll"};

std::wstring g_folder;
int g_step = -1;
std::size_t g_index = 0;
bool g_hold = false;
bool g_block = false;
std::wstring g_event;  // set once the process holds at its step

void OnStep(commit::CommitStep step, std::size_t index) {
    if (g_block && step == commit::CommitStep::kPublished && index == 0) {
        CreateDirectoryW((g_folder + L"\\" + kNames.back()).c_str(), nullptr);
    }
    if (static_cast<int>(step) == g_step && index == g_index) {
        if (g_hold) {
            if (!g_event.empty()) {
                const win::UniqueHandle stopped(
                    OpenEventW(EVENT_MODIFY_STATE, FALSE, g_event.c_str()));
                SetEvent(stopped.get());
            }
            Sleep(INFINITE);
        }
        TerminateProcess(GetCurrentProcess(), 9);
    }
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 4) {
        return 2;
    }
    g_folder = argv[1];
    g_step = static_cast<int>(std::wcstol(argv[2], nullptr, 10));
    g_index = static_cast<std::size_t>(std::wcstol(argv[3], nullptr, 10));
    for (int i = 4; i < argc; ++i) {
        g_hold = g_hold || std::wcscmp(argv[i], L"hold") == 0;
        g_block = g_block || std::wcscmp(argv[i], L"block") == 0;
        if (std::wcsncmp(argv[i], L"event=", 6) == 0) {
            g_event = argv[i] + 6;
        }
    }
    std::vector<staging::StagedFile> staged;
    for (const std::wstring& name : kNames) {
        staged.push_back(staging::StagedFile::Create(g_folder, name));
        const std::string bytes = "new " + std::string(name.begin(), name.end());
        if (!staged.back().Write(bytes.data(), bytes.size())) {
            return 1;
        }
    }
    commit::SetCommitStepHook(&OnStep);
    const commit::Outcome outcome = commit::CommitPayloads(
        commit::InstallFolderAt(g_folder), kNames, staged, commit::RetryPolicy{3, 10});
    return outcome.ok() ? 0 : 1;
}
