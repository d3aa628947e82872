#include "http/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <string_view>

#include "http/output_file.h"
#include "http/response_head.h"
#include "http/socket.h"
#include "http/stall_guard.h"

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace http {

namespace {

constexpr char kRequestFormat[] =
    "GET %s HTTP/1.1\r\nHost:%s\r\nAccept:application/octet-stream\r\nConnection:close\r\n\r\n";

using Clock = StallGuard::Clock;

// Every wait for the server ends at the stall deadline, and before the header block is
// complete also at the end of the first window after connecting.
class Receiver {
  public:
    // One start for both bounds.
    Receiver(net::Socket& sock, int windowMs, Clock::time_point start = Clock::now())
        : sock_(sock),
          guard_(windowMs, start),
          headerDeadline_(start + std::chrono::milliseconds(windowMs)) {}

    void HeaderDone() { headerDone_ = true; }
    net::Socket& socket() { return sock_; }

    // True when bytes (or the server's close) can be taken now.
    bool Wait() {
        const Clock::time_point now = Clock::now();
        int ms = guard_.RemainingMs(now);
        if (!headerDone_) {
            const auto header =
                std::chrono::ceil<std::chrono::milliseconds>(headerDeadline_ - now).count();
            ms = std::min(ms, header > 0 ? static_cast<int>(header) : 0);
        }
        return sock_.WaitReadable(ms);
    }
    // Bytes received (> 0), 0 when the server closed, < 0 on an error or a stall.
    long Receive(char* buffer, std::size_t len) {
        if (!Wait()) {
            return -1;
        }
        const long n = sock_.Receive(buffer, len);
        Count(n);
        return n;
    }
    void Count(long n) {
        if (n > 0) {
            guard_.Record(Clock::now(), static_cast<std::size_t>(n));
        }
    }

  private:
    net::Socket& sock_;
    StallGuard guard_;
    Clock::time_point headerDeadline_;
    bool headerDone_ = false;
};

// Moves body bytes from the socket into the sink, at most `want` per call. Returns the
// number moved, 0 when the server closed, < 0 on a receive, write or stall failure.
class BodyMover {
  public:
    BodyMover(Receiver& receiver, BodySink& sink, char* buffer)
        : receiver_(receiver), sink_(sink), buffer_(buffer) {
#ifdef __linux__
        // Natively the kernel moves the bytes socket -> pipe -> file without a copy through
        // our buffer, when the sink is a plain file; otherwise the path below serves.
        if (sink_.SpliceTarget() >= 0 && pipe2(pipe_, O_CLOEXEC) == 0) {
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
        const long n = receiver_.Receive(buffer_, want);
        if (n > 0 && !sink_.Write(buffer_, static_cast<std::size_t>(n))) {
            return -1;
        }
        return n;
    }

  private:
#ifdef __linux__
    long Splice(std::size_t want) {
        if (!receiver_.Wait()) {
            return -1;
        }
        const int sock = receiver_.socket().native();
        ssize_t n;
        do {
            n = splice(sock, nullptr, pipe_[1], nullptr, want, SPLICE_F_MOVE);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            return static_cast<long>(n);
        }
        receiver_.Count(static_cast<long>(n));
        for (ssize_t left = n; left > 0;) {
            const ssize_t m = splice(pipe_[0], nullptr, sink_.SpliceTarget(), nullptr,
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
    Receiver& receiver_;
    BodySink& sink_;
    char* buffer_;
};

// Receives the response and hands its body to the sink; returns the body length or 0.
std::int32_t ReceiveBody(Receiver& receiver, BodySink& sink) {
    // Nothing may throw on the installer's worker: a failed allocation is a failed transfer.
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReceiveBufferSize]);
    if (!buffer) {
        return 0;
    }
    HeaderBlockCollector collector;
    std::size_t headerBytes = 0;
    long n = 0;
    for (;;) {
        n = receiver.Receive(buffer.get(), kReceiveBufferSize);
        if (n <= 0) {
            return 0;
        }
        const auto status = collector.Feed(
            std::string_view(buffer.get(), static_cast<std::size_t>(n)), headerBytes);
        if (status == HeaderBlockCollector::Status::kTooLarge) {
            return 0;
        }
        if (status == HeaderBlockCollector::Status::kComplete) {
            break;
        }
    }
    receiver.HeaderDone();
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
    if (total > 0 && !sink.Write(buffer.get() + headerBytes, static_cast<std::size_t>(total))) {
        return 0;
    }
    BodyMover mover(receiver, sink, buffer.get());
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

// The file form: created (or truncated) only once the request has gone out.
class FileSink final : public BodySink {
  public:
    explicit FileSink(const char* path) : path_(path) {}
    bool Begin() override { return file_.Open(path_); }
    bool Write(const char* data, std::size_t len) override { return file_.Write(data, len); }
    bool End() override { return file_.Close(); }
#ifdef __linux__
    int SpliceTarget() const override {
        return file_.native();
    }
#endif

  private:
    const char* path_;
    OutputFile file_;
};

}  // namespace

std::int32_t GetToSink(const char* host, const char* path, BodySink& sink, int timeoutMs) {
    if (host == nullptr || path == nullptr) {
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
    if (!sink.Begin()) {
        return 0;
    }
    Receiver receiver(sock, timeoutMs);
    const std::int32_t result = ReceiveBody(receiver, sink);
    return result > 0 && sink.End() ? result : 0;
}

std::int32_t GetToFile(const char* host, const char* path, const char* localFile, int timeoutMs) {
    if (localFile == nullptr) {
        return 0;
    }
    FileSink file(localFile);
    return GetToSink(host, path, file, timeoutMs);
}

}  // namespace http

std::int32_t HttpGetToFile(const char* host, const char* path, const char* localFile) {
    return http::GetToFile(host, path, localFile, http::kIoTimeoutMs);
}
