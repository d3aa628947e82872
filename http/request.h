// One GET as a download asks for it, and the sizes every part of the transfer shares: what
// http_client.h's Get takes, apart from it so that the transfer's own units (request_text.h,
// receiver.h, body_reader.h) need not include the transfer.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/cancel_signal.h"
#include "http/proxy_route.h"
#include "http/url.h"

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

// A deadline that may move later while a transfer runs, never earlier: the install's budget,
// which progress of any of its transfers renews. Asked anew for every wait; from any thread.
class MovingDeadline {
  public:
    virtual ~MovingDeadline() = default;
    virtual std::chrono::steady_clock::time_point At() const = 0;
};

// One GET as a download asks for it: from byte `offset` on when some bytes are already held,
// and with the complete length it must have.
struct Request {
    // Where the GET goes: the host (resolved, and sent as Host), the request target (starting
    // with "/"), and the scheme and port. https: TLS to port 443 (tls/tls_stream.h), through a
    // proxy inside a CONNECT tunnel; otherwise plain HTTP to port 80. Natively the handshake is
    // refused as unavailable (kTlsHandshake), once the connection (and the tunnel) is made. A
    // port other than the scheme's own is named in Host (and in a proxy's target).
    Target target;
    // The complete length the body must have (a 200's Content-Length, a 206's complete length,
    // the most a close-delimited body may bring); -1 for any length.
    std::int64_t expectedSize = -1;
    // Bytes already held. With offset > 0 the request carries "Range: bytes=<offset>-" and
    // "If-Range: <ifRange>"; ifRange must then be a strong ETag or an HTTP date, and offset
    // below expectedSize (when that is known), or nothing is sent (kRefusedInput).
    std::int64_t offset = 0;
    std::string ifRange;
    // > 0: only bytes [offset, end) are asked for ("Range: bytes=<offset>-<end - 1>"), from byte
    // 0 too, and without If-Range when ifRange is empty: blocks each checked against a digest
    // of their own, which no other version can pass. -1: to the end.
    std::int64_t end = -1;
    // With a date in ifRange: the strong ETag of the bytes held when it was too long to send. A
    // 206 that carries another tag is then of another version (kValidatorChanged).
    std::string heldEtag;
    int timeoutMs = kIoTimeoutMs;
    // Nothing of the transfer lasts beyond this, nor beyond `until` (when set) as it stands at
    // each wait: the look-up, the connect, every wait for the server end there (kDeadline).
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    const MovingDeadline* until = nullptr;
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

// The earlier of the request's deadlines as they stand now.
inline std::chrono::steady_clock::time_point DeadlineNow(const Request& request) {
    return request.until == nullptr ? request.deadline
                                    : std::min(request.deadline, request.until->At());
}

}  // namespace http
