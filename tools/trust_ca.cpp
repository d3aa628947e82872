// trust_ca CA.der: adds the certificate in CA.der (DER) to the machine's trusted roots (the
// LocalMachine ROOT store), so the HTTPS tests' private CA is trusted in their Wine prefix.
// Prints "trusted" and exits 0, or prints why not and exits 1 (2 for wrong usage). Test-only:
// not part of the product.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <string>

#include "win32/scoped_win.h"

namespace {

struct CertStoreTraits {
    using Value = HCERTSTORE;
    static Value None() { return nullptr; }
    static bool IsValid(Value s) { return s != nullptr; }
    static void Close(Value s) { CertCloseStore(s, 0); }
};
using UniqueCertStore = win::Scoped<CertStoreTraits>;

// A CA certificate is small; anything larger is not one.
constexpr DWORD kMaxCertBytes = 64 * 1024;

// The whole file, or false with `why` and `error` (the system's code, 0 when none) set.
bool ReadSmallFile(const wchar_t* path, std::string& bytes, const char*& why, DWORD& error) {
    win::UniqueHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        why = "cannot open the file";
        error = GetLastError();
        return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        why = "cannot read the file's size";
        error = GetLastError();
        return false;
    }
    if (size.QuadPart <= 0 || size.QuadPart > kMaxCertBytes) {
        why = "the file is empty or too large for a certificate";
        error = 0;
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
        why = "cannot read the file";
        error = GetLastError();
        return false;
    }
    if (read != bytes.size()) {
        why = "the file was shorter than its size";
        error = 0;
        return false;
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: trust_ca CA.der\n", stderr);
        return 2;
    }
    std::string der;
    const char* why = "";
    DWORD error = 0;
    if (!ReadSmallFile(argv[1], der, why, error)) {
        std::printf("not trusted: %s (error %lu)\n", why, error);
        return 1;
    }
    UniqueCertStore root(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT"));
    if (!root.valid()) {
        std::printf("not trusted: cannot open the LocalMachine ROOT store (error 0x%08lx)\n",
                    GetLastError());
        return 1;
    }
    if (!CertAddEncodedCertificateToStore(
            root.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
            static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        std::printf("not trusted: the store refused the certificate (error 0x%08lx)\n",
                    GetLastError());
        return 1;
    }
    std::puts("trusted");
    return 0;
}
