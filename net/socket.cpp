#include "net/socket.h"

#include <algorithm>
#include <climits>
#include <cstring>

#ifdef _WIN32
#include <mswsock.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace net {

namespace {

// What send and recv count in: int on Windows, size_t elsewhere. Chunks are at most INT_MAX.
#ifdef _WIN32
using IoLength = int;
#else
using IoLength = std::size_t;
#endif

#ifdef _WIN32
void CloseNative(NativeSocket s) {
    closesocket(s);
}
// After a receive reported the peer's close: whether the connection was in fact reset. Under
// Wine a reset that arrives together with the last bytes comes out of the receive as an orderly
// close (SO_ERROR is 0 by then too), but the socket still polls as failed; on Windows the
// receive itself reports the reset, and an orderly close polls as a hang-up only.
bool ClosedByReset(NativeSocket s) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = POLLRDNORM;
    return WSAPoll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}
bool ConnectInProgress(int error) {
    return error == WSAEWOULDBLOCK;
}
#else
void CloseNative(NativeSocket s) {
    close(s);
}
bool ConnectInProgress(int error) {
    return error == EINPROGRESS;
}
#endif

}  // namespace

AddressList& AddressList::operator=(AddressList&& other) noexcept {
    if (this != &other) {
        reset();
        list_ = other.list_;
        other.list_ = nullptr;
    }
    return *this;
}

void AddressList::reset() {
    if (list_ != nullptr) {
        freeaddrinfo(list_);
        list_ = nullptr;
    }
}

AddressList Resolve(const char* host, const char* service) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, service, &hints, &list) != 0) {
        return AddressList();
    }
    return AddressList(list);
}

bool ToEndpoint(const addrinfo& entry, Endpoint& endpoint) {
    if (entry.ai_addr == nullptr || entry.ai_addrlen == 0 ||
        entry.ai_addrlen > sizeof endpoint.address) {
        return false;
    }
    endpoint = Endpoint();
    std::memcpy(&endpoint.address, entry.ai_addr, entry.ai_addrlen);
    endpoint.length = static_cast<socklen_t>(entry.ai_addrlen);
    return true;
}

bool MakeEndpoint(const char* numericHost, unsigned short port, Endpoint& endpoint) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    if (numericHost == nullptr ||
        getaddrinfo(numericHost, std::to_string(port).c_str(), &hints, &list) != 0) {
        return false;
    }
    const AddressList owned(list);
    return owned.first() != nullptr && ToEndpoint(*owned.first(), endpoint);
}

std::string AddressText(const Endpoint& endpoint) {
    char text[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length, text,
                    sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
        return {};
    }
    return text;
}

int LastError() {
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

bool IsRefused(int error) {
#ifdef _WIN32
    return error == WSAECONNREFUSED;
#else
    return error == ECONNREFUSED;
#endif
}

bool IsTimedOut(int error) {
#ifdef _WIN32
    return error == WSAETIMEDOUT;
#else
    return error == ETIMEDOUT;
#endif
}

void Interrupt(NativeSocket s) {
#ifdef _WIN32
    // Shut down first: a receive whose request reaches the stack after this fails at once, and
    // one that got there before is already queued where CancelPendingIo finds it (a request
    // queued but not yet waiting is marked cancelled, and ends as soon as it would wait). So no
    // call is left waiting, whichever way the two threads interleave.
    shutdown(s, SD_BOTH);
    CancelPendingIo(s);
#else
    shutdown(s, SHUT_RDWR);  // wakes a poll or receive under way, and fails every later one
#endif
}

#ifdef _WIN32
bool CancelPendingIo(NativeSocket s) {
    // A layered provider may hand out a socket value of its own; the cancel is for the base
    // provider's handle, which the requests are queued on.
    SOCKET base = s;
    DWORD size = 0;
    if (WSAIoctl(s, SIO_BASE_HANDLE, nullptr, 0, &base, sizeof base, &size, nullptr, nullptr) !=
        0) {
        base = s;
    }
    return CancelIoEx(reinterpret_cast<HANDLE>(base), nullptr) != 0 ||
           GetLastError() == ERROR_NOT_FOUND;
}
#endif

Socket::Socket(const Endpoint& endpoint)
    : s_(socket(endpoint.family(), SOCK_STREAM, IPPROTO_TCP)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        reset();
        s_ = other.s_;
        other.s_ = kInvalidSocket;
    }
    return *this;
}

void Socket::reset() {
    if (s_ != kInvalidSocket) {
        CloseNative(s_);
        s_ = kInvalidSocket;
    }
}

bool Socket::SetBlocking(bool blocking) {
#ifdef _WIN32
    u_long nonBlocking = blocking ? 0 : 1;
    // FIONBIO is an unsigned bit pattern that ioctlsocket takes as a long: the same 32 bits.
    return ioctlsocket(s_, static_cast<long>(FIONBIO), &nonBlocking) == 0;
#else
    const int flags = fcntl(s_, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    return fcntl(s_, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
#endif
}

Socket::ConnectStart Socket::StartConnect(const Endpoint& endpoint) {
    if (!valid() || !SetBlocking(false)) {
        return ConnectStart::kFailed;
    }
    if (connect(s_, reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) == 0) {
        return ConnectStart::kConnected;
    }
    return ConnectInProgress(LastError()) ? ConnectStart::kPending : ConnectStart::kFailed;
}

int Socket::ConnectError() {
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(s_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
        return LastError();
    }
    return error;
}

bool Socket::SetIoTimeout(int timeoutMs) {
#ifdef _WIN32
    const DWORD t = static_cast<DWORD>(timeoutMs);
#else
    const timeval t{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
#endif
    const char* value = reinterpret_cast<const char*>(&t);
    return setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, value, sizeof t) == 0 &&
           setsockopt(s_, SOL_SOCKET, SO_SNDTIMEO, value, sizeof t) == 0;
}

bool Socket::SendAll(const char* data, std::size_t len) {
#ifdef _WIN32
    constexpr int kFlags = 0;
#else
    constexpr int kFlags = MSG_NOSIGNAL;  // a closed peer is an error, not a signal
#endif
    while (len > 0) {
        const auto chunk = static_cast<IoLength>(std::min<std::size_t>(len, INT_MAX));
        const auto sent = send(s_, data, chunk, kFlags);
        if (sent <= 0) {
#ifndef _WIN32
            if (sent < 0 && errno == EINTR) {
                continue;
            }
#endif
            return false;
        }
        data += sent;
        len -= static_cast<std::size_t>(sent);
    }
    return true;
}

long Socket::Receive(char* buffer, std::size_t len) {
    const auto chunk = static_cast<IoLength>(std::min<std::size_t>(len, INT_MAX));
    for (;;) {
        const auto n = recv(s_, buffer, chunk, 0);
#ifndef _WIN32
        if (n < 0 && errno == EINTR) {
            continue;
        }
#endif
        return static_cast<long>(n);
    }
}

Socket::Received Socket::ReceiveWithin(char* buffer, std::size_t len, int timeoutMs) {
    using Kind = Received::Kind;
    if (timeoutMs <= 0) {
        return {Kind::kTimedOut, 0};
    }
#ifdef _WIN32
    // No readiness wait before the receive: under Wine a select for readability takes in a
    // reset that arrives after the last bytes, and the receive then reports an orderly close;
    // a blocking receive reports it. Its own time-out bounds the wait.
    const DWORD t = static_cast<DWORD>(timeoutMs);
    if (setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&t), sizeof t) != 0) {
        return {Kind::kFailed, 0};
    }
#else
    if (!WaitReadable(timeoutMs)) {
        return {Kind::kTimedOut, 0};
    }
#endif
    const long n = Receive(buffer, len);
    if (n > 0) {
        return {Kind::kData, n};
    }
    if (n == 0) {
#ifdef _WIN32
        if (ClosedByReset(s_)) {
            return {Kind::kFailed, 0};
        }
#endif
        return {Kind::kClosed, 0};
    }
#ifdef _WIN32
    if (IsTimedOut(LastError())) {
        return {Kind::kTimedOut, 0};
    }
#else
    if (errno == EAGAIN || errno == EWOULDBLOCK) {  // the SO_RCVTIMEO backstop
        return {Kind::kTimedOut, 0};
    }
#endif
    return {Kind::kFailed, 0};
}

#ifndef _WIN32
bool Socket::WaitReadable(int timeoutMs) {
    if (timeoutMs <= 0) {
        return false;
    }
    pollfd p{s_, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}
#endif

#ifdef _WIN32
WinsockSession::WinsockSession() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}
WinsockSession::~WinsockSession() {
    WSACleanup();
}
#else
WinsockSession::WinsockSession() = default;
WinsockSession::~WinsockSession() = default;
#endif

}  // namespace net
