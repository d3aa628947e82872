// Stands in for the installed program where a test starts it: writes "started.txt" into its own
// folder, holding the folder it was started in, and ends. No window. The text is written under
// another name and renamed into place once complete, so a test that sees "started.txt" never
// reads it half written.
#include <windows.h>

#include <string>

#include "win32/scoped_win.h"

int wmain() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const std::wstring folder = self.substr(0, self.rfind(L'\\') + 1);
    const std::wstring marker = folder + L"started.txt";
    const std::wstring partial = folder + L"started.txt.part";
    std::wstring cwd(32768, L'\0');
    cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
    {
        const win::UniqueHandle file(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr,
                                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        const auto bytes = static_cast<DWORD>(cwd.size() * sizeof(wchar_t));
        if (!file.valid() || !WriteFile(file.get(), cwd.data(), bytes, &written, nullptr) ||
            written != bytes) {
            return 1;
        }
    }
    return MoveFileExW(partial.c_str(), marker.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
