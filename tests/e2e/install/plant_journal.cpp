// plant_journal FOLDER PID [PROGRAM]: what another account plants in FOLDER before the user
// installs again (testing_support::PlantJournal): the journal of an undecided commit of the
// ended process PID (hex, as our names write it) that records the user's tovek.exe there as its
// new file, and with PROGRAM a file of those bytes under its backup name, recorded as the
// earlier file to put back. Prints the names written, one a line, for the script to give them
// to that account. Exit code: 0 planted, 1 not, 2 wrong usage.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "commit/commit_testing.h"
#include "win32/utf8.h"

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 3 || argc > 4) {
        return 2;
    }
    const DWORD pid = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 16));
    const std::string program = argc == 4 ? win::Utf8(argv[3]) : std::string();
    const std::vector<std::wstring> names = testing_support::PlantJournal(
        argv[1], L"tovek.exe", pid, argc == 4 ? program.c_str() : nullptr);
    for (const std::wstring& name : names) {
        std::printf("%s\n", win::Utf8(name).c_str());
    }
    return names.empty() ? 1 : 0;
}
