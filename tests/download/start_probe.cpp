// Stands in for the installed program where a test starts it: writes "started.txt" into its own
// folder, holding the folder it was started in, and ends. No window.
#include <windows.h>

#include <string>

#include "win32/scoped_win.h"

int wmain() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const std::wstring marker = self.substr(0, self.rfind(L'\\') + 1) + L"started.txt";
    std::wstring cwd(32768, L'\0');
    cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
    const win::UniqueHandle file(CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr,
                                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    const auto bytes = static_cast<DWORD>(cwd.size() * sizeof(wchar_t));
    return file.valid() && WriteFile(file.get(), cwd.data(), bytes, &written, nullptr) ? 0 : 1;
}
