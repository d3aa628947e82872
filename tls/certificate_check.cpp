#include "tls/certificate_check.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "tls/sspi_api.h"
#include "win32/log_text.h"
#include "win32/scoped_win.h"
#include "win32/utf8.h"

namespace tls {

namespace {

struct ChainFreer {
    void operator()(PCCERT_CHAIN_CONTEXT chain) const { Crypt32().FreeCertificateChain(chain); }
};
using UniqueChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

std::string NameOf(PCCERT_CONTEXT certificate, DWORD flags) {
    wchar_t name[256] = {};
    const DWORD n = Crypt32().GetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags,
                                             nullptr, name, sizeof name / sizeof name[0]);
    return n > 1 ? win::Utf8(name) : std::string();
}

std::string TimeText(const FILETIME& time) {
    SYSTEMTIME t{};
    if (!FileTimeToSystemTime(&time, &t)) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return text;
}

// The certificate the chain's first path stopped at, and, when its issuer was not found, the
// issuer's name.
void NoteChainEnd(const CERT_CHAIN_CONTEXT& chain, CertificateVerdict& verdict) {
    if (chain.cChain == 0 || chain.rgpChain[0] == nullptr || chain.rgpChain[0]->cElement == 0) {
        return;
    }
    const CERT_SIMPLE_CHAIN& path = *chain.rgpChain[0];
    const CERT_CHAIN_ELEMENT* last = path.rgpElement[path.cElement - 1];
    if (last == nullptr || last->pCertContext == nullptr) {
        return;
    }
    verdict.stoppedAt = NameOf(last->pCertContext, 0);
    if ((chain.TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN) != 0) {
        verdict.missingIssuer = NameOf(last->pCertContext, CERT_NAME_ISSUER_FLAG);
    }
}

// One building of the server certificate's chain, on a thread of its own, so that the wait
// for it ends at its bound whatever the system makes of the time-out it is handed (Wine's
// fetches ignore it; Windows' bounds each URL, not the whole). Held by the thread and by the
// one waiting, the last to let go freeing it: a building that outlives its wait goes on alone
// and frees what it holds when it ends.
struct ChainBuild {
    PCCERT_CONTEXT certificate = nullptr;  // the build's own reference
    DWORD timeoutMs = 0;
    PCCERT_CHAIN_CONTEXT chain = nullptr;  // the chain built, until taken
    DWORD error = ERROR_SUCCESS;           // why none was
    LONG holders = 2;
};

void Build(ChainBuild& b) {
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    // Each fetch within the bound too (the structure's size says the field is there).
    para.dwUrlRetrievalTimeout = b.timeoutMs;
    // The server's intermediates come in the certificate's own store; no revocation flags.
    // The end certificate's chain is cached: the payloads' connections to the host build it
    // once, fetches included.
    if (!Crypt32().GetCertificateChain(nullptr, b.certificate, nullptr, b.certificate->hCertStore,
                                       &para, CERT_CHAIN_CACHE_END_CERT, nullptr, &b.chain) ||
        b.chain == nullptr) {
        b.chain = nullptr;
        b.error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_INVALID_DATA;
    }
}

void LetGo(ChainBuild* b) {
    if (InterlockedDecrement(&b->holders) == 0) {
        if (b->chain != nullptr) {
            Crypt32().FreeCertificateChain(b->chain);
        }
        Crypt32().FreeCertificateContext(b->certificate);
        delete b;
    }
}

DWORD WINAPI BuildOnItsThread(LPVOID build) {
    auto* b = static_cast<ChainBuild*>(build);
    Build(*b);
    LetGo(b);
    return 0;
}

// The chain of `certificate` for server authentication, built within `timeoutMs` (at least
// 1: a 0 would hand the system its default of 15 s); none, with `error` saying why, when it
// could not be (ERROR_TIMEOUT: not within the bound).
UniqueChain BuildChain(PCCERT_CONTEXT certificate, DWORD timeoutMs, DWORD& error) {
    auto* b = new (std::nothrow) ChainBuild;
    if (b == nullptr) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return UniqueChain();
    }
    b->certificate = Crypt32().DuplicateCertificateContext(certificate);
    b->timeoutMs = timeoutMs;
    const win::UniqueHandle thread(CreateThread(nullptr, 0, &BuildOnItsThread, b, 0, nullptr));
    if (!thread.valid()) {
        b->holders = 1;  // no thread to share it with: built here, unbounded but for its fetches
        Build(*b);
    } else if (WaitForSingleObject(thread.get(), timeoutMs) != WAIT_OBJECT_0) {
        LetGo(b);
        error = ERROR_TIMEOUT;
        return UniqueChain();
    }
    UniqueChain chain(b->chain);
    b->chain = nullptr;
    error = b->error;
    LetGo(b);
    return chain;
}

}  // namespace

CertificateVerdict CheckServerCertificate(PCCERT_CONTEXT certificate, const wchar_t* host,
                                          int timeoutMs) {
    CertificateVerdict verdict;
    const Crypt32Api& api = Crypt32();
    if (!api.loaded() || certificate == nullptr) {
        verdict.policyStatus = static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
        return verdict;
    }
    verdict.subject = NameOf(certificate, 0);
    verdict.issuer = NameOf(certificate, CERT_NAME_ISSUER_FLAG);
    verdict.notBefore = TimeText(certificate->pCertInfo->NotBefore);
    verdict.notAfter = TimeText(certificate->pCertInfo->NotAfter);

    const DWORD bound = static_cast<DWORD>(std::max(timeoutMs, 1));
    const ULONGLONG started = GetTickCount64();
    DWORD error = ERROR_SUCCESS;
    const UniqueChain chain = BuildChain(certificate, bound, error);
    // Out of time, or a fetch that used all of it (the system's own bound on it).
    verdict.timedOut = error == ERROR_TIMEOUT || GetTickCount64() - started >= bound;
    if (!chain) {
        verdict.policyStatus = error;
        return verdict;
    }
    verdict.chainStatus = chain->TrustStatus.dwErrorStatus;
    NoteChainEnd(*chain, verdict);
    if (chain->cChain > 0 && chain->rgpChain[0] != nullptr) {
        verdict.chainLength = chain->rgpChain[0]->cElement;
    }
    if (verdict.chainLength == 0 || verdict.chainLength > kMaxChainLength) {
        verdict.policyStatus = static_cast<DWORD>(CERT_E_CHAINING);
        return verdict;
    }

    HTTPSPolicyCallbackData https{};
    https.cbStruct = sizeof https;
    https.dwAuthType = AUTHTYPE_SERVER;
    https.pwszServerName = const_cast<wchar_t*>(host);
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &https;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!api.VerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
        verdict.policyStatus = GetLastError() != 0 ? GetLastError() : 1;
        return verdict;
    }
    verdict.policyStatus = status.dwError;
    // Any error bit of the chain fails it, whatever the policy check said of it.
    verdict.trusted = verdict.chainStatus == 0 && verdict.policyStatus == 0;
    return verdict;
}

namespace {

DWORD WINAPI WarmUp(LPVOID) {
    const Crypt32Api& api = Crypt32();
    if (!api.loaded()) {
        return 0;
    }
    const HCERTSTORE roots =
        api.OpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"ROOT");
    if (roots == nullptr) {
        return 0;
    }
    if (PCCERT_CONTEXT any = api.EnumCertificatesInStore(roots, nullptr)) {
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        if (api.GetCertificateChain(nullptr, any, nullptr, nullptr, &para, 0, nullptr, &chain) &&
            chain != nullptr) {
            api.FreeCertificateChain(chain);
        }
        api.FreeCertificateContext(any);
    }
    api.CloseStore(roots, 0);
    return 0;
}

}  // namespace

void StartWarmUp() {
    // Runs to its end by itself; nothing waits for it, and the process may end under it.
    const win::UniqueHandle thread(CreateThread(nullptr, 0, &WarmUp, nullptr, 0, nullptr));
}

std::string DescribeVerdict(const CertificateVerdict& v) {
    char codes[96];
    std::snprintf(codes, sizeof codes, "chain-status=0x%lx policy=0x%lx chain-length=%lu",
                  static_cast<unsigned long>(v.chainStatus),
                  static_cast<unsigned long>(v.policyStatus),
                  static_cast<unsigned long>(v.chainLength));
    return std::string(codes) + " subject=" + win::QuotedLogValue(v.subject, true) +
           " issuer=" + win::QuotedLogValue(v.issuer, true) +
           " not-before=" + (v.notBefore.empty() ? "-" : v.notBefore) +
           " not-after=" + (v.notAfter.empty() ? "-" : v.notAfter) +
           " stopped-at=" + win::QuotedLogValue(v.stoppedAt, true) +
           (v.missingIssuer.empty()
                ? ""
                : " missing-issuer=" + win::QuotedLogValue(v.missingIssuer, true));
}

}  // namespace tls
