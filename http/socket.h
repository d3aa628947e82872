// The little of TCP that the client needs, over Winsock or BSD sockets, with owning types
// so every socket and address list is released on every path.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Owns one socket.
class Socket {
  public:
    Socket() = default;
    explicit Socket(NativeSocket s) : s_(s) {}
    // A new socket of the entry's family, type and protocol.
    explicit Socket(const addrinfo& entry);
    Socket(Socket&& other) noexcept : s_(other.s_) { other.s_ = kInvalidSocket; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { reset(); }

    bool valid() const { return s_ != kInvalidSocket; }
    NativeSocket native() const { return s_; }
    void reset();

    // Connects to the entry's address, giving up after timeoutMs.
    bool Connect(const addrinfo& entry, int timeoutMs);
    // Bounds every later blocking send and receive.
    bool SetIoTimeout(int timeoutMs);
    bool SendAll(const char* data, std::size_t len);
    // Bytes received (> 0), 0 when the peer closed, < 0 on an error or time-out.
    long Receive(char* buffer, std::size_t len);
    // True when a receive would not block (data, the peer's close, or an error is waiting)
    // within timeoutMs; false on a time-out or a failed wait.
    bool WaitReadable(int timeoutMs);

  private:
    NativeSocket s_ = kInvalidSocket;
};

// Winsock 2.2 for programs that are not the installer (tools, tests); nothing natively.
class WinsockSession {
  public:
    WinsockSession();
    ~WinsockSession();
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
};

}  // namespace net
