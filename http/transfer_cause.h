// Why a transfer ended: every failure names its cause, so a retry decides from the reason and
// the log can say it.
#pragma once

#include <cstdint>

namespace http {

enum class Cause : std::uint8_t {
    kOk,
    kRefusedInput,      // host, path or range unusable (empty, too long, ...): nothing sent
    kNoAddress,         // the host did not resolve
    kConnectRefused,    // every address refused the connection
    kConnectTimedOut,   // no address answered within the connect bound
    kConnectFailed,     // every address failed, at least one otherwise (unreachable, ...)
    kSendFailed,        // the request could not be sent
    kReset,             // the connection broke (reset, receive error)
    kStalled,           // too little arrived in a window, or the header block came too late
    kShortBody,         // the server closed before the answer (head or body) was complete
    kStatus,            // an answer that is not a 200 (or a 206 asked for); Result::status
    kBadFraming,        // header block unreadable or too large, Transfer-Encoding, bad lengths
    kSizeMismatch,      // a length other than the expected size, or more bytes than it
    kRangeMismatch,     // a 206 for another range than the one asked for
    kValidatorChanged,  // a 206 for another version of the object than the one held
    kWriteFailed,       // the sink refused to open, seek, take the bytes or close; no memory
    kDigestMismatch,    // the complete file is not the one expected (download level)
    kCancelled,         // the install was ended while this waited (download level)
    kDeadline,          // the install's deadline came while this was under way
    kCertificate,       // the server's certificate is not trusted for the host (HTTPS)
    kTlsHandshake,      // no TLS 1.2 or later with the server, or not TLS at all
    kTlsRecord,         // a TLS record that could not be read, or an alert, after the handshake
    kTlsRenegotiation,  // the server began a new handshake on a session below TLS 1.3: refused,
                        // since its new certificate would go unchecked
    kTunnelRefused,     // the proxy answered CONNECT with a status other than 2xx (or 407)
    kTunnelBroken,      // the proxy answered CONNECT with a 2xx, then no TLS came through: bytes
                        // that are no TLS, a close or a reset before the handshake was done, or
                        // not one byte of it in time
    kHtmlAnswer,        // an HTML page where the payload should be (captive portal, injection)
    kRedirectRefused,   // a redirect from https to plain http, or one with no usable target
    kTooManyRedirects,  // more redirects in a row than are followed (download level)
    kPartDone,          // the sink took the part of the answer it wanted (a split payload's
                        // first range); the rest comes by a resumed request (download level)
};

// A short stable name for logs and tests ("reset", "status", "connect-timeout", ...).
const char* CauseName(Cause cause);

}  // namespace http
