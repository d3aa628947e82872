// One HTTP/1.1 GET over plain TCP port 80, streaming the body into a file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/body_sink.h"
#include "http/cancel_signal.h"
#include "http/proxy_route.h"
#include "http/transfer_cause.h"

// Fetches http://host/path into localFile (created or truncated once the request has gone out;
// left on disk after a failure). host and path are sent as given; localFile is UTF-8. Returns
// the number of body bytes written, or 0 on any failure: any cause but kOk of http::Get (with
// any length), an empty body, or one beyond 2^31 - 1 bytes.
// Winsock must already be started on Windows.
std::int32_t HttpGetToFile(const char* host, const char* path, const char* localFile);

namespace http {

#ifndef TOVEK_HTTP_TIMEOUT_MS
#error "TOVEK_HTTP_TIMEOUT_MS is a build setting (CMakeLists.txt)"
#endif
// Bound on the connect (all addresses' race together) and on every wait for the server, and the
// window in which a transfer must move at least 1024 bytes (see stall_guard.h). The header
// block must also be complete within one window of the request.
inline constexpr int kIoTimeoutMs = TOVEK_HTTP_TIMEOUT_MS;

// The request without range fields fits here; a longer host and path are refused. A resumed
// request's Range and If-Range fields get 256 bytes more.
inline constexpr std::size_t kRequestBufferSize = 1024;

// Body blocks are received this large: each receive call costs far more under Wine than the
// copy, so fewer, bigger calls win (see bench/).
#ifndef TOVEK_HTTP_RECEIVE_BUFFER
#define TOVEK_HTTP_RECEIVE_BUFFER (1024 * 1024)
#endif
inline constexpr std::size_t kReceiveBufferSize = TOVEK_HTTP_RECEIVE_BUFFER;

// Told how far a body has got while it arrives, at most once per Request::progressEveryMs, so a
// long transfer shows in the log before it ends.
class TransferProgress {
  public:
    virtual ~TransferProgress() = default;
    // `bytes` body bytes of this answer taken so far (the sink holds bodyStart + bytes), `ms`
    // since the transfer started, through the request's route number `route`.
    virtual void Progressed(std::size_t route, std::int64_t bodyStart, std::int64_t bytes,
                            std::int64_t ms) = 0;
};

// One GET as a download asks for it: from byte `offset` on when some bytes are already held,
// and with the complete length it must have.
struct Request {
    std::string host;  // resolved, and sent as Host
    std::string path;  // the request target, starting with "/"
    // https: TLS to port 443 (tls/tls_stream.h), through a proxy inside a CONNECT tunnel;
    // otherwise plain HTTP to port 80. Natively the handshake is refused as unavailable
    // (kTlsHandshake), once the connection (and the tunnel) is made.
    bool secure = false;
    // The server's port; 0 for the scheme's own (80, or 443 for https). A port of its own is
    // named in Host (and in a proxy's target).
    std::uint16_t port = 0;
    // The complete length the body must have (a 200's Content-Length, a 206's complete length,
    // the most a close-delimited body may bring); -1 for any length.
    std::int64_t expectedSize = -1;
    // Bytes already held. With offset > 0 the request carries "Range: bytes=<offset>-" and
    // "If-Range: <ifRange>"; ifRange must then be a strong ETag or an HTTP date, and offset
    // below expectedSize (when that is known), or nothing is sent (kRefusedInput).
    std::int64_t offset = 0;
    std::string ifRange;
    // With a date in ifRange: the strong ETag of the bytes held when it was too long to send. A
    // 206 that carries another tag is then of another version (kValidatorChanged).
    std::string heldEtag;
    int timeoutMs = kIoTimeoutMs;
    // Nothing of the transfer lasts beyond this: the look-up, the connect, every wait for the
    // server end there (kDeadline).
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // The average rate every window of rateWindowMs must reach once the first has passed
    // (RateFloor); 0 for none.
    std::int64_t minBytesPerSecond = 0;
    int rateWindowMs = 0;
    // The ways to the server, raced in this order of preference (net::RaceRoutes); the first
    // to connect carries the request. Through an HTTP proxy the request target is the absolute
    // URL "http://host/path" (RFC 9112 3.2.2), or, for https, the proxy is asked for a tunnel
    // ("CONNECT host:443") and the request goes inside it as if direct; direct, the connection
    // goes straight to host, port 80 (443). Empty: direct.
    RouteList routes;
    // Another thread may end the transfer at once through it (kCancelled); may be null.
    CancelSignal* cancel = nullptr;
    // Told how far the body has got every progressEveryMs; may be null.
    TransferProgress* progress = nullptr;
    int progressEveryMs = 10000;
};

// Whether the request text fits the request buffer on every one of its routes: Get refuses
// one that does not (kRefusedInput) and sends nothing.
bool RequestFits(const Request& request);

// The validators of an answer, for If-Range on the next attempt: a strong ETag as sent
// (quotes included; a weak one is left out), and Last-Modified as sent (left out when it is no
// HTTP date).
struct Validators {
    std::string etag;
    std::string lastModified;
};

// What an answer looked like, for the log when it is set aside as not the payload: a support
// desk can tell an injected page from a broken server by it.
inline constexpr std::size_t kEvidenceBytes = 64;
struct AnswerEvidence {
    std::string statusLine;  // as sent
    std::string contentType;
    std::int64_t contentLength = -1;  // -1 when absent
    // Up to kEvidenceBytes of the body as sent, for an answer refused at its header block
    // (kSizeMismatch, kHtmlAnswer): what had come with the header block, and what one short
    // wait more brings.
    std::string bodyStart;
};

// How one GET ended, with what it learned on the way.
struct Result {
    Cause cause = Cause::kOk;
    // The answer's status code, 0 when none was read.
    int status = 0;
    // Where this answer's body sits in the whole: offset for a 206 taken, else 0.
    std::int64_t bodyStart = 0;
    // Body bytes the sink took from this attempt (also when it then failed): the sink holds
    // bodyStart + bytes bytes of the whole.
    std::int64_t bytes = 0;
    // From the header block of a 200 or 206 (an error page's validators are not the object's).
    Validators validators;
    // The server showed it serves ranges of this object: a 206 taken, or a 200 with
    // Accept-Ranges: bytes; either with a validator to ask them under.
    bool rangesServed = false;
    // Retry-After of an answer of any status, in ms: delay-seconds, or an HTTP date (any of the
    // three forms) measured from the answer's Date, or from this machine's clock when there is
    // none; a date passed gives 0; -1 when absent or unreadable.
    std::int64_t retryAfterMs = -1;
    // The Location of a redirect (3xx) as sent; empty otherwise.
    std::string location;
    // The answer's status line and fields as the evidence of what it was; empty without one.
    AnswerEvidence evidence;
    // The peer connected to, numeric ("127.0.0.1", "::1"); empty when none.
    std::string address;
    // The route taken, an index into the request's routes (0 for direct when there were none):
    // the one connected through, or the last when none could be reached.
    std::size_t route = 0;
    // For https, the session as agreed ("protocol=TLSv1.2 cipher=..."), or why there was
    // none (a certificate's subject, issuer, dates and codes); a failed record's code. Empty
    // over plain HTTP.
    std::string tls;
    // Each route's failure to reach its first hop (kNoAddress, kConnect..., kDeadline,
    // kCancelled; a route before the one taken still trying when it connected is
    // kConnectTimedOut); kOk for the one taken and for those after it not reached.
    std::vector<Cause> routeFailures;
};

// The full transfer. Every address of every route's first hop is tried, raced (see
// connect_race.h); the transfer, the look-ups included, ends at the request's deadline. Takes a
// 200 whose Content-Length is expectedSize (or close-delimited: cut at expectedSize, and more
// bytes than that are kSizeMismatch), and, when offset > 0, a 206 whose Content-Range is
// "bytes offset-(expectedSize-1)/expectedSize", whose Content-Length (if sent) is the rest, and
// whose validator of the kind ifRange is (ETag, or Last-Modified for a date), if it sends one,
// is ifRange (and whose ETag, if it sends one, is heldEtag when that is given). Any other status
// is kStatus, 416 included. Over https a certificate not trusted is kCertificate, a server
// without TLS 1.2 or later kTlsHandshake, a record that fails kTlsRecord, and a close without
// close_notify kShortBody (a close-delimited body is never complete without it); through a proxy
// a CONNECT answered 407 is kStatus 407, any other status but 2xx kTunnelRefused. An answer refused
// is refused before the sink sees Seek or a byte; one taken gets Seek(bodyStart) before its first
// byte, and End after its last. The sink's Begin comes once the request has gone out. Each failure
// has its Cause (transfer_cause.h); a close before the header block is complete is kShortBody. Once
// request.cancel has been given the cause is kCancelled, however the transfer ended: callers
// need not ask the signal themselves.
Result Get(const Request& request, BodySink& sink);

// HttpGetToFile with a chosen time-out, so tests need not wait the full default, and over https
// when `secure`; how it ended goes to `ended` when given.
std::int32_t GetToFile(const char* host, const char* path, const char* localFile, int timeoutMs,
                       bool secure = false, Result* ended = nullptr);

// The same transfer into any sink, as Get of any length from byte 0: Begin after the request
// has gone out, the body through Write, End once it is complete. Returns the body length, or 0
// on any failure (then End is not called).
std::int32_t GetToSink(const char* host, const char* path, BodySink& sink, int timeoutMs,
                       bool secure = false, Result* ended = nullptr);

}  // namespace http
