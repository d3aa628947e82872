// DLLs from System32 on a Windows 7 without update KB2533623, which has neither
// SetDefaultDllDirectories nor the LOAD_LIBRARY_SEARCH_* flags: its loader refuses the flag as an
// invalid parameter, and the DLL is then loaded by its full System32 path. Windows' loader is
// stood in for by one that answers as that Windows does and hands every other call on.
#include "win32/system_dll.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/path_text.h"

namespace {

struct Call {
    std::wstring name;
    DWORD flags;
};
std::vector<Call> g_calls;
DWORD g_refusal = ERROR_INVALID_PARAMETER;

// The loader of a Windows that knows no search flags: any of them fails with g_refusal.
HMODULE WINAPI LoaderWithoutSearchFlags(LPCWSTR name, HANDLE file, DWORD flags) {
    g_calls.push_back({name, flags});
    constexpr DWORD kSearchFlags = 0x00001F00;  // LOAD_LIBRARY_SEARCH_*
    if ((flags & kSearchFlags) != 0) {
        ::SetLastError(g_refusal);
        return nullptr;
    }
    return ::LoadLibraryExW(name, file, flags);
}

std::wstring System32File(const wchar_t* name) {
    wchar_t dir[MAX_PATH] = {};
    const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    return JoinPath(std::wstring(dir, n), name);
}

std::wstring PathOf(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(module, path, MAX_PATH);
    return std::wstring(path, n);
}

class SystemDllWithoutSearchFlags : public ::testing::Test {
  protected:
    void SetUp() override {
        g_calls.clear();
        g_refusal = ERROR_INVALID_PARAMETER;
    }
};

TEST_F(SystemDllWithoutSearchFlags, TheFlagRefusedTheFullPathServes) {
    const win::UniqueModule bcrypt(win::LoadSystemDll(
        L"bcrypt.dll", win::SystemDllRoute::kSearchFlag, LoaderWithoutSearchFlags));
    ASSERT_NE(bcrypt.get(), nullptr);
    EXPECT_EQ(::_wcsicmp(PathOf(bcrypt.get()).c_str(), System32File(L"bcrypt.dll").c_str()), 0)
        << testing::PrintToString(PathOf(bcrypt.get()));
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].name, L"bcrypt.dll");
    EXPECT_EQ(g_calls[0].flags, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
    // Its own dependencies looked for beside it, in System32, first.
    EXPECT_EQ(g_calls[1].name, System32File(L"bcrypt.dll"));
    EXPECT_EQ(g_calls[1].flags, static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
}

// The fallback never asks by name alone: a DLL that is in no system folder is not found, even
// lying beside this program, as a planted one would (tovek_search_lib.dll, the hardening tests'
// marker library in bin/).
TEST_F(SystemDllWithoutSearchFlags, ADllBesideTheProgramIsNotFound) {
    EXPECT_EQ(win::LoadSystemDll(L"tovek_search_lib.dll", win::SystemDllRoute::kSearchFlag,
                                 LoaderWithoutSearchFlags),
              nullptr);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].name, System32File(L"tovek_search_lib.dll"));
    const win::UniqueModule plain(::LoadLibraryW(L"tovek_search_lib.dll"));
    EXPECT_NE(plain.get(), nullptr) << "the planted copy is not where the test expects it";
}

// Any other refusal of the flagged load is the answer: not found is not found, whatever route.
TEST_F(SystemDllWithoutSearchFlags, AnotherRefusalIsNotRetried) {
    g_refusal = ERROR_MOD_NOT_FOUND;
    EXPECT_EQ(win::LoadSystemDll(L"bcrypt.dll", win::SystemDllRoute::kSearchFlag,
                                 LoaderWithoutSearchFlags),
              nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(g_calls.size(), 1u);
}

}  // namespace
