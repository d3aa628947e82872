// The native build has no TLS of its own: HTTPS is the Windows build's.
#include "tls/tls_stream.h"

namespace tls {

bool Available() {
    return false;
}

struct Stream::Session {};

Stream::Stream(net::Socket&) {}
Stream::~Stream() = default;

HandshakeResult Stream::Handshake(const std::string&, const net::WaitBound&) {
    HandshakeResult result;
    result.outcome = HandshakeResult::Outcome::kUnavailable;
    result.detail = "tls=unavailable (Windows only)";
    return result;
}

bool Stream::SendAll(const char*, std::size_t) {
    return false;
}

net::Socket::Received Stream::ReceiveWithin(char*, std::size_t, int) {
    return {};
}

bool Stream::protocolFailed() const {
    return false;
}

bool Stream::renegotiationRefused() const {
    return false;
}

std::string Stream::failure() const {
    return {};
}

}  // namespace tls
