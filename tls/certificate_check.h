// Whether the server's certificate may carry a download: checked by hand, failing closed. The
// chain is built for server authentication against the machine's trusted roots, and any error
// bit of it is fatal, as is any status of the SSL policy check with the host name. Schannel's own
// validation is not relied on (the TLS stream asks for manual validation): Wine's passes a
// chain that reaches no trusted root. No revocation check: a payload's digest is pinned in the
// signed installer, so a key stolen from the host still cannot change what is installed. A chain
// longer than kMaxChainLength is refused too: real ones have three or four certificates.
// Building the chain may fetch over the network what the server left out (an intermediate
// named by the certificate's issuer URL; on Windows 7 and 8.1 an update of the trusted roots):
// each such fetch, and the building as a whole, is bounded by the time the handshake has left,
// never the system's own 15 s a URL.
#pragma once

#include <windows.h>

#include <wincrypt.h>

#include <string>

namespace tls {

inline constexpr DWORD kMaxChainLength = 10;

struct CertificateVerdict {
    bool trusted = false;
    // CERT_TRUST_STATUS.dwErrorStatus of the chain built; 0 when none could be built.
    DWORD chainStatus = 0;
    // CERT_CHAIN_POLICY_STATUS.dwError of the SSL policy check (CERT_E_CN_NO_MATCH, ...), or
    // the error of the call that failed.
    DWORD policyStatus = 0;
    DWORD chainLength = 0;  // certificates in the chain built, the root included
    // The chain's building took the whole time it was given: a fetch of what the server left
    // out ran out of time, so a refusal says nothing yet of the certificate.
    bool timedOut = false;
    // Of the server's own certificate, for the log.
    std::string subject;
    std::string issuer;
    std::string notBefore;  // yyyy-mm-ddThh:mm:ssZ
    std::string notAfter;
    // Where the chain built stopped: its last certificate's subject (a trusted root when all
    // is well, else the one whose issuer could not be found or is not trusted), and that
    // certificate's issuer when no certificate of that name was found (a partial chain).
    std::string stoppedAt;
    std::string missingIssuer;
};

// The verdict on `certificate` (with the certificates the server sent in its store) for `host`;
// each certificate fetched while the chain is built within `timeoutMs` (at least 1 ms: 0 would
// be the system's default).
CertificateVerdict CheckServerCertificate(PCCERT_CONTEXT certificate, const wchar_t* host,
                                          int timeoutMs);

// "chain-status=0x... policy=0x... chain-length=N subject="..." issuer="..." not-before=...
// not-after=... stopped-at="..."", and missing-issuer="..." for a partial chain.
std::string DescribeVerdict(const CertificateVerdict& verdict);

// The system's chain engine reads the trusted roots on its first use in a process (under Wine
// it builds a chain for each of them: about an eighth of a second). Started on a thread of its
// own while the dialog is read, so the first handshake after 安装 does not wait for it; it
// checks nothing and decides nothing. Does nothing when the DLLs are missing.
void StartWarmUp();

}  // namespace tls
