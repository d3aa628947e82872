/*
 * Fills the tables of system functions that the TLS code calls through, one for SSPI and one for
 * certificates, and leaves a table null rather than half filled.
 */
#include "tls/sspi_api.h"

#include "win32/system_dll.h"

namespace tls {

namespace {

using InitSecurityInterface = PSecurityFunctionTableW(WINAPI*)();

SspiApi BindSspi(HMODULE module) {
    InitSecurityInterface init = nullptr;
    win::ProcTable bind(module);
    bind(init, "InitSecurityInterfaceW");
    SspiApi api;
    // The export only hands out the table, so it is called once found; a missing entry and a null
    // result both leave loaded() false.
    if (bind.complete()) {
        api.table = init();
    }
    return api;
}

// sspicli.dll carries the same entry where secur32.dll only forwards to it.
struct SspicliApi : SspiApi {};

}  // namespace

const SspiApi& Sspi() {
    const SspiApi& secur32 = win::SystemTable<SspiApi>(L"secur32.dll", BindSspi);
    if (secur32.loaded()) {
        return secur32;
    }
    // Reached only when secur32.dll gave no table; the result goes back as its SspiApi base, so
    // callers see one type either way.
    return win::SystemTable<SspicliApi>(L"sspicli.dll", [](HMODULE module) {
        SspicliApi api;
        api.table = BindSspi(module).table;
        return api;
    });
}

Crypt32Api BindCrypt32(HMODULE module) {
    Crypt32Api api;
    win::ProcTable bind(module);
    bind(api.GetCertificateChain, "CertGetCertificateChain");
    bind(api.VerifyCertificateChainPolicy, "CertVerifyCertificateChainPolicy");
    bind(api.FreeCertificateChain, "CertFreeCertificateChain");
    bind(api.FreeCertificateContext, "CertFreeCertificateContext");
    bind(api.DuplicateCertificateContext, "CertDuplicateCertificateContext");
    bind(api.GetNameStringW, "CertGetNameStringW");
    bind(api.OpenStore, "CertOpenStore");
    bind(api.EnumCertificatesInStore, "CertEnumCertificatesInStore");
    bind(api.CloseStore, "CertCloseStore");
    // One missing entry discards those already bound, which lets loaded() test GetCertificateChain
    // alone and answer for all nine.
    return bind.complete() ? api : Crypt32Api{};
}

const Crypt32Api& Crypt32() {
    return win::SystemTable<Crypt32Api>(L"crypt32.dll", BindCrypt32);
}

}  // namespace tls
