// The receiving side of one transfer: every wait for the server under the request's bounds,
// the bytes through the plain socket or, once secured, through TLS, and the header block read
// from them. The body is moved by body_reader.h.
#pragma once

#include <chrono>
#include <cstddef>

#include "http/request.h"
#include "http/response_head.h"
#include "http/stall_guard.h"
#include "http/transfer_cause.h"
#include "net/byte_stream.h"
#include "net/socket.h"
#include "tls/tls_stream.h"

namespace http {

// How one receive, or one move of body bytes into the sink, ended.
// kCut: closed without TLS's close_notify; kTlsBroken: a record or alert TLS could not take;
// kTlsRenegotiation: a new handshake the session refused.
enum class Io {
    kData,
    kClosed,
    kCut,
    kStalled,
    kDeadline,
    kBroken,
    kTlsBroken,
    kTlsRenegotiation,
    kWriteFailed
};
struct Moved {
    Io io = Io::kBroken;
    long bytes = 0;  // > 0 with kData
};

// The transfer's cause for a receive or a move that ended so (kOk for kData; a close is a short
// body: only the framing can tell a close that is the body's end).
Cause CauseOf(Io io);

// Every wait for the server ends at the stall deadline, at the rate floor's, at the request's
// deadline, and before the header block is complete also at the end of the first window after
// connecting (a TLS handshake and a proxy's tunnel included).
class Receiver final : public net::WaitBound {
  public:
    using Clock = StallGuard::Clock;

    // One start for every bound.
    Receiver(net::Socket& sock, const Request& request, Clock::time_point start = Clock::now());

    void HeaderDone() { headerDone_ = true; }
    // From now on the bytes go through `tls`, a session over the socket.
    void Secure(tls::Stream& tls) {
        tls_ = &tls;
        stream_ = &tls;
    }
    net::ByteStream& stream() { return *stream_; }
    // The socket when the bytes travel on it as they are (no TLS): the body may then go
    // straight from it to a file.
    net::Socket* plainSocket() { return tls_ == nullptr ? &sock_ : nullptr; }
    tls::Stream* tls() { return tls_; }
    Clock::time_point start() const { return start_; }

    // How long the next wait may last.
    int RemainingMs() const override;
    // A wait that ran out: the request's deadline, or too little arriving.
    Io OutOfTime() const;
    // Up to `len` bytes within the bounds, counted against them.
    Moved Receive(char* buffer, std::size_t len);
    // `n` bytes that came some other way (a splice) count against the bounds too.
    void Count(long n);

  private:
    net::Socket& sock_;
    net::SocketStream plain_;
    net::ByteStream* stream_;  // plain_, or the TLS session once secured
    tls::Stream* tls_ = nullptr;
    StallGuard guard_;
    RateFloor floor_;
    Clock::time_point headerDeadline_;  // one window after the start
    const Request& request_;            // its deadlines, read at each wait
    Clock::time_point start_;
    bool headerDone_ = false;  // the header block is complete: its bound no longer holds
};

// Receives up to the end of the final header block, skipping interim 1xx answers (RFC 9110
// 15.2), into `buffer` (kReceiveBufferSize bytes). The received bytes after it, the start of the
// body, are left in buffer[at, end). A block too large or unreadable is kBadFraming.
Cause ReceiveHead(Receiver& receiver, char* buffer, ResponseHead& head, std::size_t& at,
                  std::size_t& end);

}  // namespace http
