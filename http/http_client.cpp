#include "http/http_client.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

#include "http/output_file.h"
#include "http/response_head.h"
#include "http/socket.h"

#ifdef __linux__
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace http {

namespace {

constexpr char kRequestFormat[] =
    "GET %s HTTP/1.1\r\nHost:%s\r\nAccept:application/octet-stream\r\nConnection:close\r\n\r\n";

// Moves body bytes from the socket into the file, at most `want` per call. Returns the
// number moved, 0 when the server closed, < 0 on a receive or write failure.
class BodyMover {
public:
    BodyMover(net::Socket& sock, OutputFile& file, char* buffer)
        : sock_(sock), file_(file), buffer_(buffer) {
#ifdef __linux__
        // Natively the kernel moves the bytes socket -> pipe -> file without a copy through
        // our buffer; without a pipe the plain path below serves.
        if (pipe2(pipe_, O_CLOEXEC) == 0) {
            fcntl(pipe_[1], F_SETPIPE_SZ, static_cast<int>(kReceiveBufferSize));
        } else {
            pipe_[0] = pipe_[1] = -1;
        }
#endif
    }
    BodyMover(const BodyMover&) = delete;
    BodyMover& operator=(const BodyMover&) = delete;
#ifdef __linux__
    ~BodyMover() {
        if (pipe_[0] >= 0) {
            close(pipe_[0]);
            close(pipe_[1]);
        }
    }
#endif

    long Move(std::size_t want) {
#ifdef __linux__
        if (pipe_[0] >= 0) {
            return Splice(want);
        }
#endif
        const long n = sock_.Receive(buffer_, want);
        if (n > 0 && !file_.Write(buffer_, static_cast<std::size_t>(n))) {
            return -1;
        }
        return n;
    }

private:
#ifdef __linux__
    long Splice(std::size_t want) {
        ssize_t n;
        do {
            n = splice(sock_.native(), nullptr, pipe_[1], nullptr, want, SPLICE_F_MOVE);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            return static_cast<long>(n);
        }
        for (ssize_t left = n; left > 0;) {
            const ssize_t m = splice(pipe_[0], nullptr, file_.native(), nullptr,
                                     static_cast<std::size_t>(left), SPLICE_F_MOVE);
            if (m < 0 && errno == EINTR) {
                continue;
            }
            if (m <= 0) {
                return -1;
            }
            left -= m;
        }
        return static_cast<long>(n);
    }
    int pipe_[2] = {-1, -1};
#endif
    net::Socket& sock_;
    OutputFile& file_;
    char* buffer_;
};

// Receives the response and writes its body; returns the body length or 0.
std::int32_t ReceiveBody(net::Socket& sock, OutputFile& file) {
    std::unique_ptr<char[]> buffer(new char[kReceiveBufferSize]);
    HeaderBlockCollector collector;
    std::size_t headerBytes = 0;
    long n = 0;
    for (;;) {
        n = sock.Receive(buffer.get(), kReceiveBufferSize);
        if (n <= 0) {
            return 0;
        }
        const auto status =
            collector.Feed(std::string_view(buffer.get(), static_cast<std::size_t>(n)), headerBytes);
        if (status == HeaderBlockCollector::Status::kTooLarge) {
            return 0;
        }
        if (status == HeaderBlockCollector::Status::kComplete) {
            break;
        }
    }
    const BodyPlan plan = PlanBody(collector.block());
    if (plan.kind == BodyPlan::Kind::kRefuse) {
        return 0;
    }

    // RFC 9112 6.3: with Content-Length exactly that many bytes are the body (anything the
    // server sends beyond is not ours); without it (and with Connection: close) the body
    // ends when the server closes.
    const bool bounded = plan.kind == BodyPlan::Kind::kContentLength;
    const std::int64_t limit = bounded ? plan.length : INT32_MAX;
    std::int64_t total = std::min<std::int64_t>(static_cast<std::int64_t>(n) - headerBytes, limit);
    if (total > 0 && !file.Write(buffer.get() + headerBytes, static_cast<std::size_t>(total))) {
        return 0;
    }
    BodyMover mover(sock, file, buffer.get());
    while (total < limit) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(limit - total, static_cast<std::int64_t>(kReceiveBufferSize)));
        const long moved = mover.Move(want);
        if (moved == 0 && !bounded) {
            return static_cast<std::int32_t>(total);
        }
        if (moved <= 0) {
            return 0;
        }
        total += moved;
    }
    // Unbounded bodies may not reach the largest count we can report: that is a failure
    // unless the server closes right there.
    return bounded || mover.Move(1) == 0 ? static_cast<std::int32_t>(total) : 0;
}

}  // namespace

std::int32_t GetToFile(const char* host, const char* path, const char* localFile,
                       int timeoutMs) {
    if (host == nullptr || path == nullptr || localFile == nullptr) {
        return 0;
    }
    char request[kRequestBufferSize];
    const int requestLen = std::snprintf(request, sizeof request, kRequestFormat, path, host);
    if (requestLen < 0 || static_cast<std::size_t>(requestLen) >= sizeof request) {
        return 0;  // refused before any traffic
    }

    net::AddressList addresses = net::Resolve(host, "80");
    if (!addresses) {
        return 0;
    }
    // Only the first address is tried.
    const addrinfo& first = *addresses.first();
    net::Socket sock(first);
    if (!sock.valid() || !sock.Connect(first, timeoutMs)) {
        return 0;
    }
    addresses.reset();
    if (!sock.SetIoTimeout(timeoutMs) ||
        !sock.SendAll(request, static_cast<std::size_t>(requestLen))) {
        return 0;
    }

    // Declared after the socket, so the file is closed first on every path.
    OutputFile file;
    if (!file.Open(localFile)) {
        return 0;
    }
    const std::int32_t result = ReceiveBody(sock, file);
    const bool closed = file.Close();
    return closed ? result : 0;
}

}  // namespace http

std::int32_t HttpGetToFile(const char* host, const char* path, const char* localFile) {
    return http::GetToFile(host, path, localFile, http::kIoTimeoutMs);
}
