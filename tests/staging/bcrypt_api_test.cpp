#include "staging/bcrypt_api.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cwctype>
#include <string>

#include "win32/scoped_win.h"

namespace {

using staging::BcryptApi;
using win::LoadSystemDll;
using win::SystemDllRoute;
using win::UniqueModule;

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

std::wstring PathOf(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return Lower(path);
}

std::wstring System32File(const wchar_t* name) {
    wchar_t dir[MAX_PATH] = {};
    GetSystemDirectoryW(dir, MAX_PATH);
    return Lower(std::wstring(dir) + L"\\" + name);
}

// SHA-256 of `text` through the table alone; empty when a call fails.
std::string HexDigest(const staging::BcryptApi& api, const std::string& text) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (!BCRYPT_SUCCESS(api.OpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return "";
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::array<UCHAR, 32> digest{};
    std::string bytes = text;
    const bool ok =
        BCRYPT_SUCCESS(api.CreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0)) &&
        BCRYPT_SUCCESS(api.HashData(hash, reinterpret_cast<PUCHAR>(bytes.data()),
                                    static_cast<ULONG>(bytes.size()), 0)) &&
        BCRYPT_SUCCESS(api.FinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    if (hash != nullptr) {
        api.DestroyHash(hash);
    }
    api.CloseAlgorithmProvider(alg, 0);
    if (!ok) {
        return "";
    }
    std::string hex;
    for (const UCHAR b : digest) {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 0x0F];
    }
    return hex;
}

constexpr char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Both routes: the search flag, and the full path used where Windows refuses that flag, so a
// digest is still computed on a Windows 7 without SetDefaultDllDirectories.
TEST(BcryptApi, BothRoutesTakeSystem32sBcryptAndHash) {
    for (const SystemDllRoute route : {SystemDllRoute::kSearchFlag, SystemDllRoute::kFullPath}) {
        SCOPED_TRACE(route == SystemDllRoute::kSearchFlag ? "search flag" : "full path");
        const UniqueModule bcrypt(LoadSystemDll(L"bcrypt.dll", route));
        ASSERT_NE(bcrypt.get(), nullptr);
        EXPECT_EQ(PathOf(bcrypt.get()), System32File(L"bcrypt.dll"));
        const staging::BcryptApi api = staging::BindBcrypt(bcrypt.get());
        ASSERT_TRUE(api.loaded());
        EXPECT_EQ(HexDigest(api, "abc"), kAbcDigest);
    }
}

// tovek_search_lib.dll lies beside this test program, as a planted DLL would: a load from the
// system folder never finds it, a plain load by name does. In that order: a module already
// loaded is returned for its bare name, whatever the search.
TEST(BcryptApi, IgnoresACopyBesideTheProgram) {
    for (const SystemDllRoute route : {SystemDllRoute::kSearchFlag, SystemDllRoute::kFullPath}) {
        SCOPED_TRACE(route == SystemDllRoute::kSearchFlag ? "search flag" : "full path");
        const UniqueModule system(LoadSystemDll(L"tovek_search_lib.dll", route));
        EXPECT_EQ(system.get(), nullptr);
    }
    const UniqueModule plain(LoadLibraryW(L"tovek_search_lib.dll"));
    EXPECT_NE(plain.get(), nullptr) << "the planted copy is not where the test expects it";
}

TEST(BcryptApi, IncompleteTableIsAllNull) {
    const staging::BcryptApi none = staging::BindBcrypt(nullptr);
    EXPECT_FALSE(none.loaded());
    // kernel32 has none of the entries: a table is all or nothing.
    const staging::BcryptApi wrong = staging::BindBcrypt(GetModuleHandleW(L"kernel32.dll"));
    EXPECT_FALSE(wrong.loaded());
    EXPECT_EQ(wrong.FinishHash, nullptr);
    // A DLL with the first entry only: that one is not kept either.
    const UniqueModule partial(LoadLibraryW(L"tovek_partial_bcrypt.dll"));
    ASSERT_NE(partial.get(), nullptr);
    ASSERT_NE(GetProcAddress(partial.get(), "BCryptOpenAlgorithmProvider"), nullptr);
    const staging::BcryptApi half = staging::BindBcrypt(partial.get());
    EXPECT_FALSE(half.loaded());
    EXPECT_EQ(half.OpenAlgorithmProvider, nullptr);
}

TEST(BcryptApi, ProcessTableIsBound) {
    ASSERT_TRUE(staging::Bcrypt().loaded());
    EXPECT_EQ(HexDigest(staging::Bcrypt(), "abc"), kAbcDigest);
    EXPECT_EQ(&staging::Bcrypt(), &staging::Bcrypt());
}

}  // namespace
