#include "tls/tls_stream.h"

#include <windows.h>

#include <wincrypt.h>
#include <winternl.h>
#define SCHANNEL_USE_BLACKLISTS
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "net/deadline.h"
#include "tls/certificate_check.h"
#include "tls/credential_form.h"
#include "tls/sspi_api.h"
#include "tls/tls_record.h"
#include "win32/system_dll.h"
#include "win32/utf8.h"

namespace tls {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = net::Socket::Received::Kind;

constexpr unsigned char kAlertRecord = 21;  // RFC 5246 6.2.1, ContentType alert
// Records of the handshake, and those a receive left over, wait here to be decrypted in place.
constexpr std::size_t kInputCapacity = 64 * 1024;
// A caller's buffer at least this large is received into straight and its records decrypted
// there: under Wine each receive call costs about a quarter of a millisecond whatever its size,
// so the fewer the better (a 1 MiB buffer takes about 60 records a call).
constexpr std::size_t kInPlaceMinimum = 64 * 1024;
// A handshake that keeps asking for more than this is not one we take part in.
constexpr std::size_t kMaxHandshakeBytes = 512 * 1024;

constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_USE_SUPPLIED_CREDS;
// Older than TLS 1.2, in either role: never taken, whatever the system would allow.
constexpr DWORD kOldProtocols = SP_PROT_SSL2 | SP_PROT_SSL3 | SP_PROT_TLS1_0 | SP_PROT_TLS1_1;
constexpr DWORD kProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;

std::string Hex(SECURITY_STATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx",
                  static_cast<unsigned long>(static_cast<DWORD>(status)));
    return text;
}

const char* ProtocolName(DWORD protocol) {
    if ((protocol & SP_PROT_TLS1_3) != 0) {
        return "TLSv1.3";
    }
    if ((protocol & SP_PROT_TLS1_2) != 0) {
        return "TLSv1.2";
    }
    if ((protocol & SP_PROT_TLS1_1) != 0) {
        return "TLSv1.1";
    }
    if ((protocol & SP_PROT_TLS1_0) != 0) {
        return "TLSv1.0";
    }
    return "older";
}

// The host is a name or an IPv4 address in ASCII (the build checks it); anything else is
// refused rather than guessed at.
bool Widen(const std::string& text, std::wstring& wide) {
    wide.clear();
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7e) {
            return false;
        }
        wide += static_cast<wchar_t>(byte);
    }
    return !wide.empty();
}

int MsLeft(Clock::time_point end) {
    return net::MsUntil(end, Clock::now());
}

// The record at the front of `n` received bytes.
Record FrontRecord(const char* at, std::size_t n) {
    return ReadRecord(reinterpret_cast<const unsigned char*>(at), n);
}

// The suite's own name where the system gives one, else its algorithms by number.
std::string CipherName(PSecurityFunctionTableW sspi, CtxtHandle& context,
                       const SecPkgContext_ConnectionInfo& connection) {
    SecPkgContext_CipherInfo info{};
    info.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
    if (sspi->QueryContextAttributesW(&context, SECPKG_ATTR_CIPHER_INFO, &info) == SEC_E_OK &&
        info.szCipherSuite[0] != L'\0') {
        return win::Utf8(info.szCipherSuite);
    }
    char text[64];
    std::snprintf(text, sizeof text, "alg-0x%x-%lu-hash-0x%x-kx-0x%x",
                  static_cast<unsigned>(connection.aiCipher),
                  static_cast<unsigned long>(connection.dwCipherStrength),
                  static_cast<unsigned>(connection.aiHash),
                  static_cast<unsigned>(connection.aiExch));
    return text;
}

// The build of the Windows this runs on, as ntdll's RtlGetVersion gives it (GetVersionEx gives
// a program without a compatibility manifest entry for the newest Windows an older version);
// 0 when it cannot be read.
std::uint32_t WindowsBuild() {
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    GetVersion get = nullptr;
    win::ProcTable bind(GetModuleHandleW(L"ntdll.dll"));
    bind(get, "RtlGetVersion");
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!bind.complete() || get(&version) != 0) {
        return 0;
    }
    return version.dwBuildNumber;
}

// The credentials as the build calls for (credential_form.h), read once.
CredentialForm FormForThisSystem() {
    static const CredentialForm form = CredentialFormFor(WindowsBuild());
    return form;
}

// A fixed bound for one receive call, in the form the handshake's waits take.
class FixedBound final : public net::WaitBound {
  public:
    explicit FixedBound(Clock::time_point end) : end_(end) {}
    int RemainingMs() const override { return MsLeft(end_); }

  private:
    Clock::time_point end_;
};

}  // namespace

bool Available() {
    return Sspi().loaded() && Crypt32().loaded();
}

struct Stream::Session {
    explicit Session(net::Socket& s) : socket(s) {}
    ~Session() {
        if (haveContext) {
            sspi->DeleteSecurityContext(&context);
        }
        if (haveCredentials) {
            sspi->FreeCredentialsHandle(&credentials);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Credentials that name TLS 1.2 (and 1.3 where the build's is whole: credential_form.h),
    // with the server's certificate left to us.
    SECURITY_STATUS Acquire() {
        wchar_t package[] = UNISP_NAME_W;
        if (FormForThisSystem() == CredentialForm::kNewer) {
            const SECURITY_STATUS status = AcquireNewer(package);
            if (status == SEC_E_OK) {
                haveCredentials = true;
                return status;
            }
            // Refused all the same (a build that should know it): TLS 1.2 the older way.
        }
        // It names TLS 1.2 outright, which Windows 7 SP1 and 8.1 then speak without a registry
        // change.
        SCHANNEL_CRED older{};
        older.dwVersion = SCHANNEL_CRED_VERSION;
        older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        older.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        const SECURITY_STATUS status =
            sspi->AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &older,
                                            nullptr, nullptr, &credentials, nullptr);
        haveCredentials = status == SEC_E_OK;
        return status;
    }

    // The newer form, offering TLS 1.3 and 1.2 and nothing older.
    SECURITY_STATUS AcquireNewer(wchar_t* package) {
        TLS_PARAMETERS parameters{};
        parameters.grbitDisabledProtocols = ~kProtocols;
        SCH_CREDENTIALS modern{};
        modern.dwVersion = SCH_CREDENTIALS_VERSION;
        modern.dwFlags =
            SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
        modern.cTlsParameters = 1;
        modern.pTlsParameters = &parameters;
        return sspi->AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                               &modern, nullptr, nullptr, &credentials, nullptr);
    }

    // `n` bytes that must be decrypted next, as the only ones waiting; false without the memory.
    bool Hold(const char* data, std::size_t n) {
        if (n > inputCapacity) {
            std::unique_ptr<char[]> bigger(new (std::nothrow) char[n]);
            if (!bigger) {
                return false;
            }
            input = std::move(bigger);
            inputCapacity = n;
        }
        std::memmove(input.get(), data, n);
        inStart = 0;
        inEnd = n;
        return true;
    }

    void Compact() {
        if (inStart > 0) {
            std::memmove(input.get(), input.get() + inStart, inEnd - inStart);
            inEnd -= inStart;
            inStart = 0;
        }
    }

    // The first record waiting announces more than any record may hold.
    bool OversizedRecord() const {
        return FrontRecord(input.get() + inStart, inEnd - inStart).status ==
               Record::Status::kMalformed;
    }

    // More encrypted bytes from the socket.
    net::Socket::Received Fill(int timeoutMs) {
        Compact();
        if (inEnd == inputCapacity) {
            return {Kind::kFailed, 0};
        }
        const net::Socket::Received r =
            socket.ReceiveWithin(input.get() + inEnd, inputCapacity - inEnd, timeoutMs);
        if (r.kind == Kind::kData) {
            inEnd += static_cast<std::size_t>(r.bytes);
        }
        return r;
    }

    bool SendToken(SecBuffer& token) {
        bool sent = true;
        if (token.pvBuffer != nullptr) {
            if (token.cbBuffer > 0) {
                sent = socket.SendAll(static_cast<const char*>(token.pvBuffer), token.cbBuffer);
            }
            sspi->FreeContextBuffer(token.pvBuffer);
            token.pvBuffer = nullptr;
        }
        return sent;
    }

    // What one decrypted record says, wherever it lies.
    enum class Decrypted { kData, kIncomplete, kEnd, kRenegotiate, kFailed };
    Decrypted Decrypt(char* at, std::size_t n, const char*& data, std::size_t& length,
                      std::size_t& used) {
        const Record record = FrontRecord(at, n);
        if (record.status == Record::Status::kMalformed) {
            why = "tls=record-too-large";
            return Decrypted::kFailed;
        }
        // Exactly one record, when it is all here: the system's TLS need not look at, or hand
        // back, what follows it.
        if (record.status == Record::Status::kComplete) {
            n = record.size;
        }
        SecBuffer buffers[4] = {};
        buffers[0] = {static_cast<unsigned long>(n), SECBUFFER_DATA, at};
        buffers[1].BufferType = buffers[2].BufferType = buffers[3].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = sspi->DecryptMessage(&context, &desc, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            return Decrypted::kIncomplete;
        }
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
            error = status;
            return Decrypted::kFailed;
        }
        data = nullptr;
        length = 0;
        used = n;
        for (const SecBuffer& b : buffers) {
            if (b.BufferType == SECBUFFER_DATA && status == SEC_E_OK) {
                data = static_cast<const char*>(b.pvBuffer);
                length = b.cbBuffer;
            } else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer <= n) {
                used = n - b.cbBuffer;
            }
        }
        // Schannel says close_notify with SEC_I_CONTEXT_EXPIRED; Wine's takes the alert as a
        // record of no data. Either way it was authenticated like any record.
        if (status == SEC_I_CONTEXT_EXPIRED ||
            (status == SEC_E_OK && length == 0 && record.headerRead &&
             record.header.type == kAlertRecord)) {
            return Decrypted::kEnd;
        }
        return status == SEC_I_RENEGOTIATE ? Decrypted::kRenegotiate : Decrypted::kData;
    }

    // A message after the handshake: under TLS 1.3 a ticket or a key update (they take this
    // path on Windows), which the context takes with what follows, within `end`, a failure
    // failing the session. Below TLS 1.3 it is the server starting a new handshake, whose
    // certificate would not be checked again: the session fails instead.
    void Renegotiate(Clock::time_point end) {
        if (!tls13) {
            failed = true;
            renegotiationRefused = true;
            why = "tls=renegotiation-refused";
            return;
        }
        const FixedBound bound(end);
        const HandshakeResult again = Negotiate(false, bound);
        if (again.outcome != HandshakeResult::Outcome::kOk) {
            failed = true;
            why = again.detail;
        }
    }

    // The record at the front of `input`, decrypted where it lies: its bytes become `plain`, and
    // a close, a failure or a message after the handshake is taken in. False while the record
    // is not all here.
    bool TakeWaitingRecord(Clock::time_point end) {
        const char* data = nullptr;
        std::size_t length = 0;
        std::size_t used = 0;
        const Decrypted record =
            Decrypt(input.get() + inStart, inEnd - inStart, data, length, used);
        if (record == Decrypted::kIncomplete) {
            return false;
        }
        if (record == Decrypted::kFailed) {
            failed = true;
            return true;
        }
        plain = data;
        plainLength = length;
        inStart += used;
        if (record == Decrypted::kEnd) {
            closed = true;
        } else if (record == Decrypted::kRenegotiate) {
            Renegotiate(end);  // the context takes the rest, then records go on
        }
        return true;
    }

    // Receives straight into `buffer` and decrypts its records there, each record's bytes moved
    // to the front: a receive brings as much as the caller can take. A record the receive cut
    // is kept at the front for the next receive to complete; what is left when this returns
    // (a cut record, whatever follows a message after the handshake) waits in `input`. Returns
    // bytes, or, with none, why: kCut when the connection ended, kTimedOut, kFailed; a count of
    // 0 when the session closed or failed meanwhile.
    net::Socket::Received ReceiveInPlace(char* buffer, std::size_t len, Clock::time_point end) {
        std::size_t have = inEnd - inStart;
        std::memmove(buffer, input.get() + inStart, have);
        inStart = inEnd = 0;
        std::size_t at = 0;
        std::size_t out = 0;
        bool renegotiated = false;
        for (;;) {
            while (at < have && !closed && !failed) {
                const char* data = nullptr;
                std::size_t length = 0;
                std::size_t used = 0;
                const Decrypted record = Decrypt(buffer + at, have - at, data, length, used);
                if (record == Decrypted::kIncomplete) {
                    break;
                }
                if (record == Decrypted::kFailed) {
                    failed = true;
                    break;
                }
                if (length > 0) {
                    std::memmove(buffer + out, data, length);  // a record's bytes lie past `out`
                    out += length;
                }
                at += used;
                if (record == Decrypted::kEnd) {
                    closed = true;
                } else if (record == Decrypted::kRenegotiate) {
                    renegotiated = true;
                    if (!Hold(buffer + at, have - at)) {
                        failed = true;
                        why = "tls=no-memory";
                        break;
                    }
                    at = have;
                    Renegotiate(end);
                    break;  // the records after it wait in `input` now
                }
            }
            if (closed || failed || renegotiated || out > 0) {
                break;
            }
            // Nothing whole yet: more, after the start of the record already here.
            std::memmove(buffer, buffer + at, have - at);
            have -= at;
            at = 0;
            const net::Socket::Received r =
                socket.ReceiveWithin(buffer + have, len - have, MsLeft(end));
            if (r.kind != Kind::kData) {
                if (!Hold(buffer, have)) {
                    failed = true;
                    why = "tls=no-memory";
                }
                return {r.kind == Kind::kClosed ? Kind::kCut : r.kind, 0};
            }
            have += static_cast<std::size_t>(r.bytes);
        }
        if (!renegotiated && at < have && !Hold(buffer + at, have - at)) {
            failed = true;
            why = "tls=no-memory";
        }
        return {Kind::kData, static_cast<long>(out)};
    }

    // The handshake, or the messages after it (SEC_I_RENEGOTIATE), until the context is
    // complete; after the handshake the bytes already waiting in `input` are read first. Each
    // round: read more when the context asked for it, hand it what is waiting, send its token.
    HandshakeResult Negotiate(bool first, const net::WaitBound& bound) {
        HandshakeResult result;
        result.outcome = HandshakeResult::Outcome::kRefused;
        std::size_t received = 0;
        bool judged = false;  // the peer's first bytes were looked at
        bool needInput = false;
        int credentialAsks = 0;
        for (bool opening = first;; opening = false) {
            if (needInput && !ReadMore(bound, received, result)) {
                return result;
            }
            // The peer's first bytes, before the system's TLS makes of them what it will: no
            // TLS server sends what can begin no record (a proxy's own answer through a tunnel
            // it did not open, noise), and the caller may tell that from a refusal.
            if (first && received > 0 && !judged) {
                judged = true;
                if (!FirstBytesCanBeTls(result)) {
                    return result;
                }
            }
            // Refused before the system's TLS reads it, whatever that would make of it.
            if (OversizedRecord()) {
                result.detail = "tls=record-too-large";
                return result;
            }
            SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
            const SECURITY_STATUS status = opening ? Open(token) : Continue(token);
            if (!SendToken(token)) {
                result.outcome = HandshakeResult::Outcome::kIo;
                result.io = Kind::kFailed;
                result.detail = "tls=send-failed";
                return result;
            }
            const Round next = AfterToken(status, credentialAsks);
            if (next == Round::kDone) {
                result.outcome = HandshakeResult::Outcome::kOk;
                return result;
            }
            if (next == Round::kRefused) {
                result.detail = "tls-error=" + Hex(status);
                return result;
            }
            needInput = next == Round::kReadMore;
        }
    }

    // More of the handshake from the socket, as long as it stays within its bounds; false with
    // `result` saying why not.
    bool ReadMore(const net::WaitBound& bound, std::size_t& received, HandshakeResult& result) {
        result.heard = received > 0;
        if (received >= kMaxHandshakeBytes) {
            result.detail = "tls=handshake-too-large";
            return false;
        }
        const net::Socket::Received r = Fill(bound.RemainingMs());
        if (r.kind != Kind::kData) {
            if (r.kind == Kind::kFailed && inEnd == inputCapacity) {
                result.detail = "tls=record-too-large";
                return false;
            }
            result.outcome = HandshakeResult::Outcome::kIo;
            result.io = r.kind;
            result.detail = "tls=handshake-cut";
            return false;
        }
        received += static_cast<std::size_t>(r.bytes);
        result.heard = true;
        return true;
    }

    // False, with `result` saying so, when the bytes waiting can begin no TLS record.
    bool FirstBytesCanBeTls(HandshakeResult& result) const {
        const auto* front = reinterpret_cast<const unsigned char*>(input.get() + inStart);
        if (CanBeginRecord(front, inEnd - inStart)) {
            return true;
        }
        char first[48];
        std::snprintf(first, sizeof first, "tls=not-tls first-byte=0x%02x", front[0]);
        result.outcome = HandshakeResult::Outcome::kNotTls;
        result.detail = first;
        return false;
    }

    // The first call, which makes the context and its first token (the ClientHello).
    SECURITY_STATUS Open(SecBuffer& token) {
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &token};
        unsigned long attributes = 0;
        const SECURITY_STATUS status = sspi->InitializeSecurityContextW(
            &credentials, nullptr, host.data(), kContextFlags, 0, 0, nullptr, 0, &context, &outDesc,
            &attributes, nullptr);
        haveContext = status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK;
        return status;
    }

    // The records waiting, to the context; what it did not take (SECBUFFER_EXTRA) waits for the
    // next call, and a message it found incomplete stays whole until more of it comes.
    SECURITY_STATUS Continue(SecBuffer& token) {
        SecBuffer in[2] = {};
        in[0].BufferType = SECBUFFER_TOKEN;
        in[0].pvBuffer = input.get() + inStart;
        in[0].cbBuffer = static_cast<unsigned long>(inEnd - inStart);
        in[1].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &token};
        unsigned long attributes = 0;
        const SECURITY_STATUS status = sspi->InitializeSecurityContextW(
            &credentials, &context, host.data(), kContextFlags, 0, 0, &inDesc, 0, nullptr, &outDesc,
            &attributes, nullptr);
        if (status != SEC_E_INCOMPLETE_MESSAGE) {
            inStart = in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer <= inEnd - inStart
                          ? inEnd - in[1].cbBuffer
                          : inEnd;
        }
        return status;
    }

    // Where the token loop goes after the context said `status`.
    enum class Round { kDone, kCallAgain, kReadMore, kRefused };
    Round AfterToken(SECURITY_STATUS status, int& credentialAsks) const {
        if (status == SEC_E_OK) {
            return Round::kDone;
        }
        if (status == SEC_I_INCOMPLETE_CREDENTIALS && ++credentialAsks <= 2) {
            return Round::kCallAgain;  // a client certificate is asked for: we have none to give
        }
        if (status == SEC_I_CONTINUE_NEEDED) {
            // A further record may be waiting already.
            return inEnd == inStart ? Round::kReadMore : Round::kCallAgain;
        }
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            return Round::kReadMore;
        }
        return Round::kRefused;
    }

    // The handshake's timeline, each phase a step of its own (Stream::Handshake runs them in
    // order): the credentials; the token loop; what was agreed; the server's certificate; the
    // sizes records are sent in.
    enum class Phase { kSetUp, kNegotiate, kCheckAgreement, kCheckPeer, kPrepareSending, kReady };

    // The system's TLS, the host in its form, the input buffer and the credentials.
    bool SetUp(const std::string& hostName, HandshakeResult& result) {
        sspi = Sspi().table;
        if (sspi == nullptr || !Crypt32().loaded()) {
            result.detail = "tls=unavailable (secur32 or crypt32 missing from System32)";
            return false;
        }
        if (!Widen(hostName, host)) {
            result.outcome = HandshakeResult::Outcome::kRefused;
            result.detail = "tls=bad-host";
            return false;
        }
        input.reset(new (std::nothrow) char[kInputCapacity]);
        inputCapacity = kInputCapacity;
        if (!input) {
            result.detail = "tls=no-memory";
            return false;
        }
        const SECURITY_STATUS acquired = Acquire();
        if (acquired != SEC_E_OK) {
            result.detail = "tls=no-credentials tls-error=" + Hex(acquired);
            return false;
        }
        return true;
    }

    // What was agreed: nothing older than TLS 1.2, whatever the system let through (Wine
    // ignores the protocols the newer credentials turn off). Names it in `agreed`.
    bool CheckAgreement(HandshakeResult& result) {
        SecPkgContext_ConnectionInfo connection{};
        if (sspi->QueryContextAttributesW(&context, SECPKG_ATTR_CONNECTION_INFO, &connection) !=
                SEC_E_OK ||
            (connection.dwProtocol & kOldProtocols) != 0 || connection.dwProtocol == 0) {
            result.outcome = HandshakeResult::Outcome::kRefused;
            result.detail =
                std::string("tls=protocol-too-old protocol=") + ProtocolName(connection.dwProtocol);
            return false;
        }
        tls13 = (connection.dwProtocol & SP_PROT_TLS1_3) != 0;
        agreed = std::string("protocol=") + ProtocolName(connection.dwProtocol) +
                 " cipher=" + CipherName(sspi, context, connection);
        return true;
    }

    // The server's certificate, checked by hand for the host (certificate_check.h); a
    // certificate the chain fetches counts as one more wait for the server.
    bool CheckPeer(const net::WaitBound& bound, HandshakeResult& result) {
        PCCERT_CONTEXT certificate = nullptr;
        if (sspi->QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                                          &certificate) != SEC_E_OK ||
            certificate == nullptr) {
            result.outcome = HandshakeResult::Outcome::kCertificate;
            result.detail = agreed + " certificate=none";
            return false;
        }
        const CertificateVerdict verdict =
            CheckServerCertificate(certificate, host.c_str(), bound.RemainingMs());
        Crypt32().FreeCertificateContext(certificate);
        if (!verdict.trusted) {
            result.outcome = HandshakeResult::Outcome::kCertificate;
            result.detail = agreed + " " + DescribeVerdict(verdict);
            if (verdict.timedOut) {
                // A fetch for the chain used up the wait: a slow network, not yet a verdict.
                result.outcome = HandshakeResult::Outcome::kIo;
                result.io = Kind::kTimedOut;
                result.detail = agreed + " tls=chain-fetch-timed-out " + DescribeVerdict(verdict);
            }
            return false;
        }
        return true;
    }

    // The sizes records are sent in, and the buffer one is encrypted in.
    bool PrepareSending(HandshakeResult& result) {
        if (sspi->QueryContextAttributesW(&context, SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK ||
            sizes.cbMaximumMessage == 0) {
            result.outcome = HandshakeResult::Outcome::kRefused;
            result.detail = agreed + " tls=no-stream-sizes";
            return false;
        }
        output.reset(
            new (std::nothrow) char[sizes.cbHeader + sizes.cbMaximumMessage + sizes.cbTrailer]);
        if (!output) {
            result.outcome = HandshakeResult::Outcome::kUnavailable;
            result.detail = "tls=no-memory";
            return false;
        }
        return true;
    }

    // The step of `phase`; false with `result` saying why the handshake ends there.
    bool Step(const std::string& hostName, const net::WaitBound& bound, HandshakeResult& result) {
        switch (phase) {
            case Phase::kSetUp:
                return SetUp(hostName, result);
            case Phase::kNegotiate:
                result = Negotiate(true, bound);
                return result.outcome == HandshakeResult::Outcome::kOk;
            case Phase::kCheckAgreement:
                return CheckAgreement(result);
            case Phase::kCheckPeer:
                return CheckPeer(bound, result);
            case Phase::kPrepareSending:
                return PrepareSending(result);
            case Phase::kReady:
                break;
        }
        return true;
    }

    net::Socket& socket;
    Phase phase = Phase::kSetUp;  // the handshake's next step; kReady once records may flow
    std::string agreed;           // "protocol=... cipher=...", once the agreement is checked
    PSecurityFunctionTableW sspi = nullptr;
    CredHandle credentials{};
    CtxtHandle context{};
    bool haveCredentials = false;
    bool haveContext = false;
    std::wstring host;
    SecPkgContext_StreamSizes sizes{};
    std::unique_ptr<char[]> input;
    std::size_t inputCapacity = kInputCapacity;
    std::size_t inStart = 0;  // encrypted bytes not yet decrypted: [inStart, inEnd)
    std::size_t inEnd = 0;
    const char* plain = nullptr;  // decrypted bytes not yet handed out, inside `input`
    std::size_t plainLength = 0;
    std::unique_ptr<char[]> output;  // one record being encrypted
    bool closed = false;             // the peer's close_notify came
    bool tls13 = false;              // the session agreed is TLS 1.3
    bool failed = false;
    bool renegotiationRefused = false;  // failed as the server began a new handshake
    SECURITY_STATUS error = SEC_E_OK;
    std::string why;
};

Stream::Stream(net::Socket& socket) : session_(new (std::nothrow) Session(socket)) {}

Stream::~Stream() = default;

HandshakeResult Stream::Handshake(const std::string& host, const net::WaitBound& bound) {
    HandshakeResult result;
    if (!session_) {
        result.detail = "tls=no-memory";
        return result;
    }
    Session& s = *session_;
    using Phase = Session::Phase;
    constexpr Phase kTimeline[] = {Phase::kSetUp, Phase::kNegotiate, Phase::kCheckAgreement,
                                   Phase::kCheckPeer, Phase::kPrepareSending};
    for (const Phase phase : kTimeline) {
        s.phase = phase;
        if (!s.Step(host, bound, result)) {
            return result;
        }
    }
    s.phase = Phase::kReady;
    result.outcome = HandshakeResult::Outcome::kOk;
    result.detail = s.agreed;
    return result;
}

bool Stream::SendAll(const char* data, std::size_t len) {
    if (!session_ || !session_->output) {
        return false;
    }
    Session& s = *session_;
    while (len > 0) {
        const std::size_t n = std::min<std::size_t>(len, s.sizes.cbMaximumMessage);
        char* record = s.output.get();
        std::memcpy(record + s.sizes.cbHeader, data, n);
        SecBuffer buffers[4] = {};
        buffers[0] = {s.sizes.cbHeader, SECBUFFER_STREAM_HEADER, record};
        buffers[1] = {static_cast<unsigned long>(n), SECBUFFER_DATA, record + s.sizes.cbHeader};
        buffers[2] = {s.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + s.sizes.cbHeader + n};
        buffers[3].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = s.sspi->EncryptMessage(&s.context, 0, &desc, 0);
        if (status != SEC_E_OK) {
            s.failed = true;
            s.error = status;
            return false;
        }
        const std::size_t total =
            std::size_t{buffers[0].cbBuffer} + buffers[1].cbBuffer + buffers[2].cbBuffer;
        if (!s.socket.SendAll(record, total)) {
            return false;
        }
        data += n;
        len -= n;
    }
    return true;
}

net::Socket::Received Stream::ReceiveWithin(char* buffer, std::size_t len, int timeoutMs) {
    if (!session_ || !session_->output) {
        return {Kind::kFailed, 0};
    }
    Session& s = *session_;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::size_t out = 0;
    auto data = [&]() -> net::Socket::Received { return {Kind::kData, static_cast<long>(out)}; };
    for (;;) {
        if (s.plainLength > 0) {
            const std::size_t n = std::min(len - out, s.plainLength);
            std::memcpy(buffer + out, s.plain, n);
            s.plain += n;
            s.plainLength -= n;
            out += n;
            if (out == len) {
                return data();
            }
        }
        if (s.failed) {
            return out > 0 ? data() : net::Socket::Received{Kind::kFailed, 0};
        }
        if (s.closed) {
            return out > 0 ? data() : net::Socket::Received{Kind::kClosed, 0};
        }
        if (s.inEnd > s.inStart && s.TakeWaitingRecord(end)) {
            continue;
        }
        if (out > 0) {
            return data();
        }
        if (len >= kInPlaceMinimum && s.inEnd - s.inStart < len / 2) {
            const net::Socket::Received r = s.ReceiveInPlace(buffer, len, end);
            if (r.kind != Kind::kData || r.bytes > 0) {
                return r;
            }
            continue;  // closed or failed meanwhile: said below
        }
        const net::Socket::Received r = s.Fill(MsLeft(end));
        if (r.kind == Kind::kData) {
            continue;
        }
        if (r.kind == Kind::kClosed) {
            return {Kind::kCut, 0};  // the connection ended without close_notify
        }
        return {r.kind == Kind::kTimedOut ? Kind::kTimedOut : Kind::kFailed, 0};
    }
}

bool Stream::protocolFailed() const {
    return session_ && session_->failed;
}

bool Stream::renegotiationRefused() const {
    return session_ && session_->renegotiationRefused;
}

std::string Stream::failure() const {
    if (!session_ || !session_->failed) {
        return {};
    }
    return session_->why.empty() ? "tls-error=" + Hex(session_->error) : session_->why;
}

}  // namespace tls
