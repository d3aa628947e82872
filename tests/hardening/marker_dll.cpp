// A planted DLL for the planting test. Built once per system DLL name, with that DLL's exports
// (see marker_exports.py), so a program that imports the name still starts when the planted copy
// is the one loaded. Loading it leaves a marker file beside it:
//   <name>.<process id>.marker   holding the path of the loading program (UTF-8).
// Its exports lead to the real DLL of the same name in System32, so the program goes on working;
// where that cannot be loaded, they return 0 and do nothing else.
#include <windows.h>

#include <string>

#include "marker_table.h"
#include "win32/scoped_win.h"

namespace {

std::string Utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring ModulePath(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    return std::wstring(path, n < MAX_PATH ? n : 0);
}

// Only kernel32 calls: a marker must not load anything itself.
void WriteMarker(HMODULE self) {
    const std::wstring dll = ModulePath(self);
    const std::size_t slash = dll.find_last_of(L'\\');
    std::wstring name = dll.substr(slash + 1);
    const std::size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) {
        name.resize(dot);
    }
    const std::wstring marker = dll.substr(0, slash + 1) + name + L"." +
                                std::to_wstring(GetCurrentProcessId()) + L".marker";
    const win::UniqueHandle file(CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr,
                                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return;
    }
    const std::string program = Utf8(ModulePath(nullptr)) + "\n";
    DWORD written = 0;
    WriteFile(file.get(), program.data(), static_cast<DWORD>(program.size()), &written, nullptr);
}

// Points every export at the real DLL's. Loaded by its full path, so the real copy is a module
// of its own beside this one (a load by name would return this one); its own imports are looked
// for in System32 first.
void ForwardToRealDll(HMODULE self) {
    const std::wstring planted = ModulePath(self);
    wchar_t system[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return;
    }
    const std::wstring real = std::wstring(system, n) + planted.substr(planted.find_last_of(L'\\'));
    HMODULE module = LoadLibraryExW(real.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr || module == self) {
        return;
    }
    for (unsigned i = 0; i < marker_export_count; ++i) {
        const MarkerExport& e = marker_exports[i];
        FARPROC target =
            GetProcAddress(module, e.name != nullptr ? e.name : MAKEINTRESOURCEA(e.ordinal));
        if (target != nullptr) {
            marker_slots[i] = reinterpret_cast<void*>(target);
        }
    }
}

}  // namespace

extern "C" {

unsigned long long MarkerStub() {
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        WriteMarker(self);
        ForwardToRealDll(self);
    }
    return TRUE;
}

}  // extern "C"
