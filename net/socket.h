// The little of TCP that the client needs, over Winsock or BSD sockets, with owning types
// so every socket and address list is released on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace net {

#ifdef _WIN32
using NativeSocket = SOCKET;
inline constexpr NativeSocket kInvalidSocket = INVALID_SOCKET;
#else
using NativeSocket = int;
inline constexpr NativeSocket kInvalidSocket = -1;
#endif

// Owns the result of a name look-up.
class AddressList {
  public:
    AddressList() = default;
    explicit AddressList(addrinfo* list) : list_(list) {}
    AddressList(AddressList&& other) noexcept : list_(other.list_) { other.list_ = nullptr; }
    AddressList& operator=(AddressList&& other) noexcept;
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
    ~AddressList() { reset(); }

    const addrinfo* first() const { return list_; }
    explicit operator bool() const { return list_ != nullptr; }
    void reset();

  private:
    addrinfo* list_ = nullptr;
};

// Resolves host and service for a TCP stream of any address family.
AddressList Resolve(const char* host, const char* service);

// One address (with its port) to connect to, held by value: a list of these owns itself, and
// tests can make one up without a look-up.
struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family() const { return address.ss_family; }
};

// The entry's address as an endpoint; false when it does not fit one.
bool ToEndpoint(const addrinfo& entry, Endpoint& endpoint);
// A numeric IPv4 or IPv6 address and a port (no look-up is made); false for anything else.
bool MakeEndpoint(const char* numericHost, unsigned short port, Endpoint& endpoint);
// The address in its numeric form ("127.0.0.1", "::1"); empty when it cannot be shown.
std::string AddressText(const Endpoint& endpoint);

// The error of the last failed socket call on this thread (errno, or WSAGetLastError()).
int LastError();
// Whether a socket error is a refused connection, or a connection that timed out.
bool IsRefused(int error);
bool IsTimedOut(int error);

// From another thread: ends every call blocked on the socket and makes every later send and
// receive on it fail at once, without closing it. Its owner still closes it, so the handle is
// never freed (and its value reused) under a thread that still holds it; the caller keeps the
// owner from closing it meanwhile. A shutdown alone does not reliably wake a receive already
// blocked on Windows (it does on Linux and under Wine), so there the calls under way are
// cancelled as well (CancelPendingIo).
void Interrupt(NativeSocket s);
#ifdef _WIN32
// Cancels every call under way on the socket, whichever thread made it (CancelIoEx on its base
// handle, past any layered provider); a call made after it is not affected. False when nothing
// could be cancelled for another reason than there being nothing under way.
bool CancelPendingIo(NativeSocket s);
#endif

// Owns one socket.
class Socket {
  public:
    Socket() = default;
    explicit Socket(NativeSocket s) : s_(s) {}
    // A new TCP socket of the endpoint's family.
    explicit Socket(const Endpoint& endpoint);
    Socket(Socket&& other) noexcept : s_(other.s_) { other.s_ = kInvalidSocket; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { reset(); }

    bool valid() const { return s_ != kInvalidSocket; }
    NativeSocket native() const { return s_; }
    void reset();

    bool SetBlocking(bool blocking);
    enum class ConnectStart { kConnected, kPending, kFailed };
    // Starts connecting a non-blocking socket; on kFailed LastError() says why.
    ConnectStart StartConnect(const Endpoint& endpoint);
    // Once a pending connect has been reported done: 0 when it connected, else its error.
    int ConnectError();
    // Bounds every later blocking send and receive.
    bool SetIoTimeout(int timeoutMs);
    bool SendAll(const char* data, std::size_t len);
    // Bytes received (> 0), 0 when the peer closed, < 0 on an error or time-out.
    long Receive(char* buffer, std::size_t len);

    struct Received {
        // kCut: the connection ended without the end a protocol over it marks (a TLS
        // close_notify); a plain socket never reports it.
        enum class Kind { kData, kClosed, kCut, kTimedOut, kFailed };
        Kind kind = Kind::kFailed;
        long bytes = 0;  // > 0 with kData
    };
    // One receive that waits at most timeoutMs for data or the peer's close; a reset shows as
    // kFailed even after the last bytes (see ReceiveWithin in socket.cpp for Windows).
    Received ReceiveWithin(char* buffer, std::size_t len, int timeoutMs);
#ifndef _WIN32
    // True when a receive would not block (data, the peer's close, or an error is waiting)
    // within timeoutMs; false on a time-out or a failed wait.
    bool WaitReadable(int timeoutMs);
#endif

  private:
    NativeSocket s_ = kInvalidSocket;
};

// Winsock 2.2 (WSAStartup) for as long as the object lives, WSACleanup after, whether or not
// the start succeeded; nothing natively.
class WinsockSession {
  public:
    WinsockSession();
    ~WinsockSession();
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
};

}  // namespace net
