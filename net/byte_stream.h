// A connection's bytes as the HTTP client sends and receives them: the plain socket, or a TLS
// session over it (tls/tls_stream.h). The client reads every answer through this, so its framing
// is the same however the bytes travel.
#pragma once

#include <cstddef>

#include "net/socket.h"

namespace net {

// How long the next wait of a connection may last: the caller's bounds (a deadline, a stall
// window) put together.
class WaitBound {
  public:
    virtual ~WaitBound() = default;
    // Milliseconds the next wait may take; 0 when the time is up.
    virtual int RemainingMs() const = 0;
};

class ByteStream {
  public:
    virtual ~ByteStream() = default;
    virtual bool SendAll(const char* data, std::size_t len) = 0;
    // As Socket::ReceiveWithin: kClosed only at the stream's own end (for TLS the peer's
    // close_notify); a connection that ends without it is kCut.
    virtual Socket::Received ReceiveWithin(char* buffer, std::size_t len, int timeoutMs) = 0;
};

// The socket itself: its close is the end of the stream.
class SocketStream final : public ByteStream {
  public:
    explicit SocketStream(Socket& socket) : socket_(socket) {}
    bool SendAll(const char* data, std::size_t len) override { return socket_.SendAll(data, len); }
    Socket::Received ReceiveWithin(char* buffer, std::size_t len, int timeoutMs) override {
        return socket_.ReceiveWithin(buffer, len, timeoutMs);
    }

  private:
    Socket& socket_;
};

}  // namespace net
