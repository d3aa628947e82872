#include "http/socket.h"

#include <algorithm>
#include <climits>

#ifdef _WIN32
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace net {

namespace {

#ifdef _WIN32
void CloseNative(NativeSocket s) {
    closesocket(s);
}
bool SetBlocking(NativeSocket s, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}
bool ConnectInProgress() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}
enum class Readiness { kTimedOut, kReady, kFailed };
// One select on `s` for reading or for writing, with its exception set: Windows reports a
// refused connect there.
Readiness SelectOne(NativeSocket s, bool forWriting, int timeoutMs) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    fd_set* const readable = forWriting ? nullptr : &ready;
    fd_set* const writable = forWriting ? &ready : nullptr;
    if (select(0, readable, writable, &failed, &tv) <= 0) {
        return Readiness::kTimedOut;
    }
    return FD_ISSET(s, &failed) || !FD_ISSET(s, &ready) ? Readiness::kFailed : Readiness::kReady;
}
bool WaitWritable(NativeSocket s, int timeoutMs) {
    return SelectOne(s, true, timeoutMs) == Readiness::kReady;
}
#else
void CloseNative(NativeSocket s) {
    close(s);
}
bool SetBlocking(NativeSocket s, bool blocking) {
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    return fcntl(s, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}
bool ConnectInProgress() {
    return errno == EINPROGRESS;
}
bool WaitWritable(NativeSocket s, int timeoutMs) {
    pollfd p{s, POLLOUT, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & POLLOUT) != 0;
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

Socket::Socket(const addrinfo& entry)
    : s_(socket(entry.ai_family, entry.ai_socktype, entry.ai_protocol)) {}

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

bool Socket::Connect(const addrinfo& entry, int timeoutMs) {
    if (!SetBlocking(s_, false)) {
        return false;
    }
    if (connect(s_, entry.ai_addr, static_cast<int>(entry.ai_addrlen)) != 0) {
        if (!ConnectInProgress() || !WaitWritable(s_, timeoutMs)) {
            return false;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(s_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 ||
            error != 0) {
            return false;
        }
    }
    return SetBlocking(s_, true);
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
        const int chunk = static_cast<int>(std::min<std::size_t>(len, INT_MAX));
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
    const int chunk = static_cast<int>(std::min<std::size_t>(len, INT_MAX));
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

bool Socket::WaitReadable(int timeoutMs) {
    if (timeoutMs <= 0) {
        return false;
    }
#ifdef _WIN32
    // A failed socket counts as readable too: the receive that follows reports the failure.
    return SelectOne(s_, false, timeoutMs) != Readiness::kTimedOut;
#else
    pollfd p{s_, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
#endif
}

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
