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
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "tls/certificate_check.h"
#include "tls/sspi_api.h"
#include "win32/utf8.h"

namespace tls {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = net::Socket::Received::Kind;

// RFC 8446 5.2 and RFC 5246 6.2.3: no record of either version is longer than 2^14 bytes of
// content plus 2048 of protection; one announcing more is refused before it is read.
constexpr std::size_t kRecordHeader = 5;
constexpr unsigned char kAlertRecord = 21;  // RFC 5246 6.2.1, ContentType alert
constexpr std::size_t kMaxRecordBody = 16384 + 2048;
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
    const Clock::time_point now = Clock::now();
    if (end <= now) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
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

    // Credentials that name TLS 1.2 (and 1.3 where the system knows the newer form), with the
    // server's certificate left to us.
    SECURITY_STATUS Acquire() {
        TLS_PARAMETERS parameters{};
        parameters.grbitDisabledProtocols = ~kProtocols;
        SCH_CREDENTIALS modern{};
        modern.dwVersion = SCH_CREDENTIALS_VERSION;
        modern.dwFlags =
            SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
        modern.cTlsParameters = 1;
        modern.pTlsParameters = &parameters;
        wchar_t package[] = UNISP_NAME_W;
        SECURITY_STATUS status =
            sspi->AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                            &modern, nullptr, nullptr, &credentials, nullptr);
        if (status != SEC_E_OK) {
            // Before Windows 10 1809 only the older form is known; it names TLS 1.2 outright,
            // which Windows 7 SP1 and 8.1 then speak without a registry change.
            SCHANNEL_CRED older{};
            older.dwVersion = SCHANNEL_CRED_VERSION;
            older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
            older.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
            status =
                sspi->AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                                &older, nullptr, nullptr, &credentials, nullptr);
        }
        haveCredentials = status == SEC_E_OK;
        return status;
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
        if (inEnd - inStart < kRecordHeader) {
            return false;
        }
        const auto* at = reinterpret_cast<const unsigned char*>(input.get() + inStart);
        const std::size_t length = static_cast<std::size_t>(at[3]) << 8 | at[4];
        return length > kMaxRecordBody;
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
    enum class Record { kData, kIncomplete, kEnd, kRenegotiate, kFailed };
    Record Decrypt(char* at, std::size_t n, const char*& data, std::size_t& length,
                   std::size_t& used) {
        if (n >= kRecordHeader) {
            const auto* header = reinterpret_cast<const unsigned char*>(at);
            if ((static_cast<std::size_t>(header[3]) << 8 | header[4]) > kMaxRecordBody) {
                why = "tls=record-too-large";
                return Record::kFailed;
            }
        }
        const auto type = static_cast<unsigned char>(at[0]);
        // Exactly one record, when its length is known: the system's TLS need not look at, or
        // hand back, what follows it.
        if (n >= kRecordHeader) {
            const auto* header = reinterpret_cast<const unsigned char*>(at);
            n = std::min(n, kRecordHeader + (static_cast<std::size_t>(header[3]) << 8 | header[4]));
        }
        SecBuffer buffers[4] = {};
        buffers[0] = {static_cast<unsigned long>(n), SECBUFFER_DATA, at};
        buffers[1].BufferType = buffers[2].BufferType = buffers[3].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = sspi->DecryptMessage(&context, &desc, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            return Record::kIncomplete;
        }
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
            error = status;
            return Record::kFailed;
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
            (status == SEC_E_OK && length == 0 && type == kAlertRecord)) {
            return Record::kEnd;
        }
        return status == SEC_I_RENEGOTIATE ? Record::kRenegotiate : Record::kData;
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
                const Record record = Decrypt(buffer + at, have - at, data, length, used);
                if (record == Record::kIncomplete) {
                    break;
                }
                if (record == Record::kFailed) {
                    failed = true;
                    break;
                }
                if (length > 0) {
                    std::memmove(buffer + out, data, length);  // a record's bytes lie past `out`
                    out += length;
                }
                at += used;
                if (record == Record::kEnd) {
                    closed = true;
                } else if (record == Record::kRenegotiate) {
                    renegotiated = true;
                    if (!Hold(buffer + at, have - at)) {
                        failed = true;
                        why = "tls=no-memory";
                        break;
                    }
                    at = have;
                    const FixedBound bound(end);
                    const HandshakeResult again = Negotiate(false, bound);
                    if (again.outcome != HandshakeResult::Outcome::kOk) {
                        failed = true;
                        why = again.detail;
                    }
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
    // complete; after the handshake the bytes already waiting in `input` are read first.
    HandshakeResult Negotiate(bool first, const net::WaitBound& bound) {
        HandshakeResult result;
        result.outcome = HandshakeResult::Outcome::kRefused;
        std::size_t received = 0;
        bool needInput = false;
        int credentialAsks = 0;
        for (bool opening = first;; opening = false) {
            if (needInput) {
                if (received >= kMaxHandshakeBytes) {
                    result.detail = "tls=handshake-too-large";
                    return result;
                }
                const net::Socket::Received r = Fill(bound.RemainingMs());
                if (r.kind != Kind::kData) {
                    if (r.kind == Kind::kFailed && inEnd == inputCapacity) {
                        result.detail = "tls=record-too-large";
                        return result;
                    }
                    result.outcome = HandshakeResult::Outcome::kIo;
                    result.io = r.kind;
                    result.detail = "tls=handshake-cut";
                    return result;
                }
                received += static_cast<std::size_t>(r.bytes);
            }
            // Refused before the system's TLS reads it, whatever that would make of it.
            if (OversizedRecord()) {
                result.detail = "tls=record-too-large";
                return result;
            }
            SecBuffer in[2] = {};
            in[0].BufferType = SECBUFFER_TOKEN;
            in[0].pvBuffer = input.get() + inStart;
            in[0].cbBuffer = static_cast<unsigned long>(inEnd - inStart);
            in[1].BufferType = SECBUFFER_EMPTY;
            SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
            SecBuffer out[1] = {};
            out[0].BufferType = SECBUFFER_TOKEN;
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
            unsigned long attributes = 0;
            SECURITY_STATUS status;
            if (opening) {
                status = sspi->InitializeSecurityContextW(&credentials, nullptr, host.data(),
                                                          kContextFlags, 0, 0, nullptr, 0, &context,
                                                          &outDesc, &attributes, nullptr);
                haveContext = status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK;
            } else {
                status = sspi->InitializeSecurityContextW(&credentials, &context, host.data(),
                                                          kContextFlags, 0, 0, &inDesc, 0, nullptr,
                                                          &outDesc, &attributes, nullptr);
                if (status != SEC_E_INCOMPLETE_MESSAGE) {
                    // What the call did not take waits for the next one.
                    inStart =
                        in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer <= inEnd - inStart
                            ? inEnd - in[1].cbBuffer
                            : inEnd;
                }
            }
            if (!SendToken(out[0])) {
                result.outcome = HandshakeResult::Outcome::kIo;
                result.io = Kind::kFailed;
                result.detail = "tls=send-failed";
                return result;
            }
            if (status == SEC_E_OK) {
                result.outcome = HandshakeResult::Outcome::kOk;
                return result;
            }
            if (status == SEC_I_INCOMPLETE_CREDENTIALS && ++credentialAsks <= 2) {
                needInput = false;  // a client certificate is asked for: we have none to give
                continue;
            }
            if (status == SEC_I_CONTINUE_NEEDED) {
                needInput = inEnd == inStart;  // a further record may be waiting already
                continue;
            }
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                needInput = true;
                continue;
            }
            result.detail = "tls-error=" + Hex(status);
            return result;
        }
    }

    net::Socket& socket;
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
    bool failed = false;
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
    s.sspi = Sspi().table;
    if (s.sspi == nullptr || !Crypt32().loaded()) {
        result.detail = "tls=unavailable (secur32 or crypt32 missing from System32)";
        return result;
    }
    if (!Widen(host, s.host)) {
        result.outcome = HandshakeResult::Outcome::kRefused;
        result.detail = "tls=bad-host";
        return result;
    }
    s.input.reset(new (std::nothrow) char[kInputCapacity]);
    s.inputCapacity = kInputCapacity;
    if (!s.input) {
        result.detail = "tls=no-memory";
        return result;
    }
    const SECURITY_STATUS acquired = s.Acquire();
    if (acquired != SEC_E_OK) {
        result.detail = "tls=no-credentials tls-error=" + Hex(acquired);
        return result;
    }
    result = s.Negotiate(true, bound);
    if (result.outcome != HandshakeResult::Outcome::kOk) {
        return result;
    }

    // What was agreed: nothing older than TLS 1.2, whatever the system let through (Wine
    // ignores the protocols the newer credentials turn off).
    SecPkgContext_ConnectionInfo connection{};
    if (s.sspi->QueryContextAttributesW(&s.context, SECPKG_ATTR_CONNECTION_INFO, &connection) !=
            SEC_E_OK ||
        (connection.dwProtocol & kOldProtocols) != 0 || connection.dwProtocol == 0) {
        result.outcome = HandshakeResult::Outcome::kRefused;
        result.detail =
            std::string("tls=protocol-too-old protocol=") + ProtocolName(connection.dwProtocol);
        return result;
    }
    std::string cipher;
    SecPkgContext_CipherInfo info{};
    info.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
    if (s.sspi->QueryContextAttributesW(&s.context, SECPKG_ATTR_CIPHER_INFO, &info) == SEC_E_OK &&
        info.szCipherSuite[0] != L'\0') {
        cipher = win::Utf8(info.szCipherSuite);
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "alg-0x%x-%lu-hash-0x%x-kx-0x%x",
                      static_cast<unsigned>(connection.aiCipher),
                      static_cast<unsigned long>(connection.dwCipherStrength),
                      static_cast<unsigned>(connection.aiHash),
                      static_cast<unsigned>(connection.aiExch));
        cipher = text;
    }
    const std::string agreed =
        std::string("protocol=") + ProtocolName(connection.dwProtocol) + " cipher=" + cipher;

    PCCERT_CONTEXT certificate = nullptr;
    if (s.sspi->QueryContextAttributesW(&s.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                                        &certificate) != SEC_E_OK ||
        certificate == nullptr) {
        result.outcome = HandshakeResult::Outcome::kCertificate;
        result.detail = agreed + " certificate=none";
        return result;
    }
    const CertificateVerdict verdict = CheckServerCertificate(certificate, s.host.c_str());
    Crypt32().FreeCertificateContext(certificate);
    if (!verdict.trusted) {
        result.outcome = HandshakeResult::Outcome::kCertificate;
        result.detail = agreed + " " + DescribeVerdict(verdict);
        return result;
    }

    if (s.sspi->QueryContextAttributesW(&s.context, SECPKG_ATTR_STREAM_SIZES, &s.sizes) !=
            SEC_E_OK ||
        s.sizes.cbMaximumMessage == 0) {
        result.outcome = HandshakeResult::Outcome::kRefused;
        result.detail = agreed + " tls=no-stream-sizes";
        return result;
    }
    s.output.reset(
        new (std::nothrow) char[s.sizes.cbHeader + s.sizes.cbMaximumMessage + s.sizes.cbTrailer]);
    if (!s.output) {
        result.outcome = HandshakeResult::Outcome::kUnavailable;
        result.detail = "tls=no-memory";
        return result;
    }
    result.outcome = HandshakeResult::Outcome::kOk;
    result.detail = agreed;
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
        if (s.inEnd > s.inStart) {
            const char* plain = nullptr;
            std::size_t length = 0;
            std::size_t used = 0;
            const Session::Record record =
                s.Decrypt(s.input.get() + s.inStart, s.inEnd - s.inStart, plain, length, used);
            if (record == Session::Record::kFailed) {
                s.failed = true;
                continue;
            }
            if (record != Session::Record::kIncomplete) {
                s.plain = plain;
                s.plainLength = length;
                s.inStart += used;
                if (record == Session::Record::kEnd) {
                    s.closed = true;
                } else if (record == Session::Record::kRenegotiate) {
                    // A message after the handshake (TLS 1.3 tickets and key updates take this
                    // path on Windows): the context takes the rest, then records go on.
                    const FixedBound bound(end);
                    const HandshakeResult again = s.Negotiate(false, bound);
                    if (again.outcome != HandshakeResult::Outcome::kOk) {
                        s.failed = true;
                        s.why = again.detail;
                    }
                }
                continue;
            }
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

std::string Stream::failure() const {
    if (!session_ || !session_->failed) {
        return {};
    }
    return session_->why.empty() ? "tls-error=" + Hex(session_->error) : session_->why;
}

}  // namespace tls
