// Placeholder for a library the delivered program needs; it only names itself. Built once per
// library name of the payload list (TOVEK_COMPONENT_NAME), so each file has its own digest.
#include <windows.h>

extern "C" __declspec(dllexport) const wchar_t* TovekDemoComponentName() {
    return TOVEK_COMPONENT_NAME L" (岚朔 demo placeholder)";
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
