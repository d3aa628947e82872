// The system's TLS, taken from System32 at run time (win32/system_dll.h): neither secur32.dll
// nor crypt32.dll is a KnownDLL, so a static import would be looked for beside the exe (a
// Downloads folder) first. Every SSPI call goes through the one table InitSecurityInterfaceW
// hands out; the certificate calls through a table of their own.
#pragma once

#include <windows.h>

#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>
#include <sspi.h>

namespace tls {

struct SspiApi {
    PSecurityFunctionTableW table = nullptr;
    bool loaded() const { return table != nullptr; }
};

// System32's secur32.dll (sspicli.dll where it is missing), bound once; table null when neither
// loads from there.
const SspiApi& Sspi();

// The certificate calls the check makes.
struct Crypt32Api {
    decltype(&::CertGetCertificateChain) GetCertificateChain = nullptr;
    decltype(&::CertVerifyCertificateChainPolicy) VerifyCertificateChainPolicy = nullptr;
    decltype(&::CertFreeCertificateChain) FreeCertificateChain = nullptr;
    decltype(&::CertFreeCertificateContext) FreeCertificateContext = nullptr;
    decltype(&::CertDuplicateCertificateContext) DuplicateCertificateContext = nullptr;
    decltype(&::CertGetNameStringW) GetNameStringW = nullptr;
    decltype(&::CertOpenStore) OpenStore = nullptr;
    decltype(&::CertEnumCertificatesInStore) EnumCertificatesInStore = nullptr;
    decltype(&::CertCloseStore) CloseStore = nullptr;
    bool loaded() const { return GetCertificateChain != nullptr; }
};

// The entries of a loaded crypt32.dll; all null when `module` is null or lacks one of them.
Crypt32Api BindCrypt32(HMODULE module);

// System32's crypt32.dll, bound once; all null when it cannot be loaded from there.
const Crypt32Api& Crypt32();

}  // namespace tls
