// HTTPS's TLS over a connected socket, through the system's own TLS (Schannel, by SSPI):
// TLS 1.2 named in the credentials, so Windows 7 SP1 and 8.1 speak it without a registry change,
// TLS 1.3 from the Windows build whose TLS 1.3 is whole (credential_form.h), nothing older; a
// renegotiation below TLS 1.3 ends the session. The server's certificate is checked by hand
// (certificate_check.h), failing closed. Windows only: natively every handshake is refused as
// unavailable, while the HTTP client above it is the same over either stream.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "net/byte_stream.h"
#include "net/socket.h"

namespace tls {

// Whether this system has the TLS the stream needs (never natively).
bool Available();

struct HandshakeResult {
    enum class Outcome {
        kOk,
        kIo,           // the connection failed under it: see io
        kRefused,      // no TLS 1.2 or later with this server, or not TLS at all
        kCertificate,  // the server's certificate is not trusted for the host
        kUnavailable,  // no TLS here (the native build, or the system's DLLs missing)
        kNotTls,       // the peer's first bytes can begin no TLS record (tls_record.h): no TLS
                       // server sent them
    };
    Outcome outcome = Outcome::kUnavailable;
    // With kIo: kClosed or kCut (closed by the peer), kTimedOut, kFailed (reset).
    net::Socket::Received::Kind io = net::Socket::Received::Kind::kFailed;
    // Some of the peer's bytes came before the handshake ended.
    bool heard = false;
    // For the log: "protocol=TLSv1.2 cipher=..." once made; else why it was not.
    std::string detail;
};

// One TLS session over `socket`, which must outlive it. Handshake first; then the stream reads
// and writes the application's bytes. A record that cannot be read, or a fatal alert, fails
// the receive (kFailed) with failure() saying why; the peer's close_notify is kClosed, a
// connection that ends without it kCut. A renegotiation below TLS 1.3 fails the receive too.
class Stream final : public net::ByteStream {
  public:
    explicit Stream(net::Socket& socket);
    ~Stream() override;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // SNI and the certificate's name are `host` (UTF-8). Every wait is bounded by `bound`.
    HandshakeResult Handshake(const std::string& host, const net::WaitBound& bound);

    bool SendAll(const char* data, std::size_t len) override;
    net::Socket::Received ReceiveWithin(char* buffer, std::size_t len, int timeoutMs) override;

    // True when the last kFailed was TLS's own (a record, an alert, a renegotiation refused),
    // not the connection's.
    bool protocolFailed() const;
    // True when that failure was the server beginning a new handshake below TLS 1.3.
    bool renegotiationRefused() const;
    // "tls-error=0x..." for such a failure; empty otherwise.
    std::string failure() const;

    struct Session;

  private:
    std::unique_ptr<Session> session_;
};

}  // namespace tls
