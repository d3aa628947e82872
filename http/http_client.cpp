#include "http/http_client.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "http/field_values.h"
#include "http/output_file.h"
#include "http/response_head.h"
#include "http/stall_guard.h"
#include "net/byte_stream.h"
#include "net/connect_race.h"
#include "net/deadline.h"
#include "net/socket.h"
#include "tls/tls_stream.h"

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace http {

namespace {

constexpr char kRequestFormat[] =
    "GET %s HTTP/1.1\r\nHost:%s\r\nAccept:application/octet-stream\r\nConnection:close\r\n\r\n";
// RFC 9110 9.3.6: a tunnel to the host's TLS port, through which the request then goes as if
// direct.
constexpr char kConnectFormat[] = "CONNECT %s:%u HTTP/1.1\r\nHost:%s:%u\r\n\r\n";
// A resumed request asks for the rest, and only of the version it holds the start of
// (RFC 9110 14.2, 13.1.5); the fields go before the empty line that ends the request.
constexpr char kRangeFormat[] = "Range: bytes=%lld-\r\nIf-Range: %s\r\n\r\n";
// Room for those fields beyond a request that fits kRequestBufferSize.
constexpr std::size_t kRangeFieldsSize = 256;

using Clock = StallGuard::Clock;

std::int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// How one receive, or one move of body bytes into the sink, ended.
// kCut: closed without TLS's close_notify; kTlsBroken: a record or alert TLS could not take.
enum class Io { kData, kClosed, kCut, kStalled, kDeadline, kBroken, kTlsBroken, kWriteFailed };
struct Moved {
    Io io = Io::kBroken;
    long bytes = 0;  // > 0 with kData
};

// Every wait for the server ends at the stall deadline, at the rate floor's, at the request's
// deadline, and before the header block is complete also at the end of the first window after
// connecting (a TLS handshake and a proxy's tunnel included).
class Receiver final : public net::WaitBound {
  public:
    // One start for every bound.
    Receiver(net::Socket& sock, const Request& request, Clock::time_point start = Clock::now())
        : sock_(sock),
          plain_(sock),
          stream_(&plain_),
          guard_(request.timeoutMs, start),
          floor_(request.minBytesPerSecond, request.rateWindowMs, start),
          headerDeadline_(start + std::chrono::milliseconds(request.timeoutMs)),
          deadline_(request.deadline),
          start_(start) {}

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
    int RemainingMs() const override {
        const Clock::time_point now = Clock::now();
        int ms = std::min(
            {guard_.RemainingMs(now), floor_.RemainingMs(now), net::MsUntil(deadline_, now)});
        if (!headerDone_) {
            ms = std::min(ms, net::MsUntil(headerDeadline_, now));
        }
        return ms;
    }
    // A wait that ran out: the request's deadline, or too little arriving.
    Io OutOfTime() const { return Clock::now() >= deadline_ ? Io::kDeadline : Io::kStalled; }
    Moved Receive(char* buffer, std::size_t len) {
        using Kind = net::Socket::Received::Kind;
        const net::Socket::Received r = stream_->ReceiveWithin(buffer, len, RemainingMs());
        switch (r.kind) {
            case Kind::kData:
                Count(r.bytes);
                return {Io::kData, r.bytes};
            case Kind::kClosed:
                return {Io::kClosed, 0};
            case Kind::kCut:
                return {Io::kCut, 0};
            case Kind::kTimedOut:
                return {OutOfTime(), 0};
            case Kind::kFailed:
                break;
        }
        return {tls_ != nullptr && tls_->protocolFailed() ? Io::kTlsBroken : Io::kBroken, 0};
    }
    void Count(long n) {
        if (n > 0) {
            const Clock::time_point now = Clock::now();
            guard_.Record(now, static_cast<std::size_t>(n));
            floor_.Record(now, static_cast<std::size_t>(n));
        }
    }

  private:
    net::Socket& sock_;
    net::SocketStream plain_;
    net::ByteStream* stream_;
    tls::Stream* tls_ = nullptr;
    StallGuard guard_;
    RateFloor floor_;
    Clock::time_point headerDeadline_;
    Clock::time_point deadline_;
    Clock::time_point start_;
    bool headerDone_ = false;
};

// Moves body bytes from the socket into the sink, at most `want` per call.
class BodyMover {
  public:
    BodyMover(Receiver& receiver, BodySink& sink, char* buffer)
        : receiver_(receiver), sink_(sink), buffer_(buffer) {
#ifdef __linux__
        // Natively the kernel moves the bytes socket -> pipe -> file without a copy through
        // our buffer, when the sink is a plain file; otherwise the path below serves.
        if (receiver_.plainSocket() != nullptr && sink_.SpliceTarget() >= 0 &&
            pipe2(pipe_, O_CLOEXEC) == 0) {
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

    Moved Move(std::size_t want) {
#ifdef __linux__
        if (pipe_[0] >= 0) {
            return Splice(want);
        }
#endif
        const Moved m = receiver_.Receive(buffer_, want);
        if (m.io == Io::kData && !sink_.Write(buffer_, static_cast<std::size_t>(m.bytes))) {
            return {Io::kWriteFailed, 0};
        }
        return m;
    }

  private:
#ifdef __linux__
    Moved Splice(std::size_t want) {
        // A readiness wait is safe natively: a reset after the last bytes still fails the
        // splice that follows.
        if (!receiver_.plainSocket()->WaitReadable(receiver_.RemainingMs())) {
            return {receiver_.OutOfTime(), 0};
        }
        const int sock = receiver_.plainSocket()->native();
        ssize_t n;
        do {
            n = splice(sock, nullptr, pipe_[1], nullptr, want, SPLICE_F_MOVE);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            return {Io::kBroken, 0};
        }
        if (n == 0) {
            return {Io::kClosed, 0};
        }
        receiver_.Count(static_cast<long>(n));
        for (ssize_t left = n; left > 0;) {
            const ssize_t m = splice(pipe_[0], nullptr, sink_.SpliceTarget(), nullptr,
                                     static_cast<std::size_t>(left), SPLICE_F_MOVE);
            if (m < 0 && errno == EINTR) {
                continue;
            }
            if (m <= 0) {
                return {Io::kWriteFailed, 0};
            }
            left -= m;
        }
        return {Io::kData, static_cast<long>(n)};
    }
    int pipe_[2] = {-1, -1};
#endif
    Receiver& receiver_;
    BodySink& sink_;
    char* buffer_;
};

Cause CauseOf(Io io) {
    switch (io) {
        case Io::kData:
            return Cause::kOk;
        case Io::kClosed:
        case Io::kCut:
            return Cause::kShortBody;
        case Io::kTlsBroken:
            return Cause::kTlsRecord;
        case Io::kStalled:
            return Cause::kStalled;
        case Io::kDeadline:
            return Cause::kDeadline;
        case Io::kBroken:
            return Cause::kReset;
        case Io::kWriteFailed:
            return Cause::kWriteFailed;
    }
    return Cause::kReset;
}

// The server's port, the scheme's own unless the request names another.
unsigned PortOf(const Request& request) {
    return request.port != 0 ? request.port : request.secure ? 443u : 80u;
}

// Host as sent: the host, and the port when it is not the scheme's own (RFC 9110 7.2); an IPv6
// address in brackets, as in a URL.
std::string Bracketed(const std::string& host) {
    return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

std::string Authority(const Request& request) {
    const std::string host = Bracketed(request.host);
    const bool own = request.port == 0 || request.port == (request.secure ? 443 : 80);
    return own ? host : host + ":" + std::to_string(request.port);
}

// The request text for one route, or why it cannot be sent (nothing is then sent at all).
Cause FormatRequest(const Request& request, const ProxyRoute& route,
                    char (&text)[kRequestBufferSize + kRangeFieldsSize], std::size_t& length) {
    if (request.host.empty() || request.path.empty() || request.offset < 0 ||
        request.host.find_first_of(" \t\r\n/") != std::string::npos ||
        request.path.find_first_of(" \t\r\n") != std::string::npos) {
        return Cause::kRefusedInput;
    }
    // RFC 9112 3.2.2: a proxy is sent the absolute form of the target; through a tunnel the
    // request is the server's own.
    const std::string target = route.direct() || request.secure
                                   ? request.path
                                   : "http://" + Authority(request) + request.path;
    const int base = std::snprintf(text, kRequestBufferSize, kRequestFormat, target.c_str(),
                                   Authority(request).c_str());
    if (base < 0 || static_cast<std::size_t>(base) >= kRequestBufferSize) {
        return Cause::kRefusedInput;
    }
    length = static_cast<std::size_t>(base);
    if (request.offset == 0) {
        return Cause::kOk;
    }
    std::int64_t date = 0;
    const bool validator =
        IsStrongEntityTag(request.ifRange) ||
        (!request.ifRange.starts_with('"') && ParseHttpDate(request.ifRange, UnixNow(), date));
    if (!validator || (request.expectedSize >= 0 && request.offset >= request.expectedSize)) {
        return Cause::kRefusedInput;
    }
    length -= 2;  // the fields go before the empty line
    const std::size_t room = sizeof text - length;
    const int fields =
        std::snprintf(text + length, room, kRangeFormat, static_cast<long long>(request.offset),
                      request.ifRange.c_str());
    if (fields < 0 || static_cast<std::size_t>(fields) >= room) {
        return Cause::kRefusedInput;
    }
    length += static_cast<std::size_t>(fields);
    return Cause::kOk;
}

// The request text for one route, or why it cannot be sent (nothing is then sent at all).
Cause FormatRequest(const Request& request, const ProxyRoute& route, std::string& out) {
    char text[kRequestBufferSize + kRangeFieldsSize];
    std::size_t length = 0;
    const Cause cause = FormatRequest(request, route, text, length);
    if (cause == Cause::kOk) {
        out.assign(text, length);
    }
    return cause;
}

// The routes a request takes: direct when it names none.
RouteList RoutesOf(const Request& request) {
    return request.routes.empty() ? RouteList{ProxyRoute{}} : request.routes;
}

Cause CauseOf(net::RaceFailure failure) {
    switch (failure) {
        case net::RaceFailure::kRefused:
            return Cause::kConnectRefused;
        case net::RaceFailure::kTimedOut:
            return Cause::kConnectTimedOut;
        case net::RaceFailure::kNoAddress:
            return Cause::kNoAddress;
        case net::RaceFailure::kStopped:
            return Cause::kCancelled;
        case net::RaceFailure::kNone:
        case net::RaceFailure::kFailed:
            break;
    }
    return Cause::kConnectFailed;
}

// Receives up to the end of the final header block, skipping interim 1xx answers (RFC 9110
// 15.2). The received bytes after it, the start of the body, are left in buffer[at, end).
Cause ReceiveHead(Receiver& receiver, char* buffer, ResponseHead& head, std::size_t& at,
                  std::size_t& end) {
    HeaderBlockCollector collector;
    at = end = 0;
    for (;;) {
        if (at == end) {
            const Moved m = receiver.Receive(buffer, kReceiveBufferSize);
            if (m.io != Io::kData) {
                return CauseOf(m.io);
            }
            at = 0;
            end = static_cast<std::size_t>(m.bytes);
        }
        std::size_t used = 0;
        const auto status = collector.Feed(std::string_view(buffer + at, end - at), used);
        at += used;
        if (status == HeaderBlockCollector::Status::kTooLarge) {
            return Cause::kBadFraming;
        }
        if (status == HeaderBlockCollector::Status::kNeedMore) {
            continue;
        }
        if (!ReadResponseHead(collector.block(), head)) {
            return Cause::kBadFraming;
        }
        if (head.status >= 200) {
            return Cause::kOk;
        }
        collector = HeaderBlockCollector();
    }
}

// RFC 9110 9.3.6: asks the proxy for a tunnel to the host's TLS port. A 2xx opens it; a 407
// stays a status of its own (the proxy wants credentials); any other answer, or bytes after the
// proxy's header block that no server could have sent yet, refuse the tunnel.
Cause OpenTunnel(const Request& request, Receiver& receiver, char* buffer, int& status) {
    char text[kRequestBufferSize];
    const unsigned port = PortOf(request);
    const std::string host = Bracketed(request.host);
    const int n =
        std::snprintf(text, sizeof text, kConnectFormat, host.c_str(), port, host.c_str(), port);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text) {
        return Cause::kRefusedInput;
    }
    if (!receiver.stream().SendAll(text, static_cast<std::size_t>(n))) {
        return Cause::kSendFailed;
    }
    ResponseHead head;
    std::size_t at = 0;
    std::size_t end = 0;
    const Cause cause = ReceiveHead(receiver, buffer, head, at, end);
    if (cause != Cause::kOk) {
        return cause;
    }
    status = head.status;
    if (head.status == 407) {
        return Cause::kStatus;
    }
    if (head.status < 200 || head.status > 299 || at != end) {
        return Cause::kTunnelRefused;
    }
    status = 0;  // the server's own status comes through the tunnel
    return Cause::kOk;
}

// How a handshake ended, as the transfer's cause.
Cause CauseOf(const tls::HandshakeResult& handshake, const Receiver& receiver) {
    using Outcome = tls::HandshakeResult::Outcome;
    using Kind = net::Socket::Received::Kind;
    switch (handshake.outcome) {
        case Outcome::kOk:
            return Cause::kOk;
        case Outcome::kCertificate:
            return Cause::kCertificate;
        case Outcome::kRefused:
        case Outcome::kUnavailable:
            return Cause::kTlsHandshake;
        case Outcome::kIo:
            break;
    }
    switch (handshake.io) {
        case Kind::kClosed:
        case Kind::kCut:
            return Cause::kShortBody;
        case Kind::kTimedOut:
            return CauseOf(receiver.OutOfTime());
        case Kind::kData:
        case Kind::kFailed:
            break;
    }
    return Cause::kReset;
}

// The first bytes of a body that is not taken, for the log: those that came with the header
// block, and what one short wait brings if that was less (never into the sink).
std::string BodyStart(Receiver& receiver, char* buffer, std::size_t at, std::size_t end) {
    std::string start(buffer + at, std::min(end - at, kEvidenceBytes));
    if (start.size() < kEvidenceBytes) {
        char more[kEvidenceBytes];
        const net::Socket::Received r = receiver.stream().ReceiveWithin(
            more, kEvidenceBytes - start.size(), std::min(receiver.RemainingMs(), 1000));
        if (r.kind == net::Socket::Received::Kind::kData) {
            start.append(more, static_cast<std::size_t>(r.bytes));
        }
    }
    return start;
}

// Tells the request's listener how far the body has got, once per its interval.
class ProgressClock {
  public:
    ProgressClock(const Request& request, std::size_t route, Clock::time_point start,
                  std::int64_t bodyStart)
        : listener_(request.progress),
          route_(route),
          every_(std::chrono::milliseconds(std::max(request.progressEveryMs, 1))),
          start_(start),
          next_(start + every_),
          bodyStart_(bodyStart) {}
    void Moved(std::int64_t bytes) {
        if (listener_ == nullptr) {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (now >= next_) {
            next_ = now + every_;
            listener_->Progressed(
                route_, bodyStart_, bytes,
                std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count());
        }
    }

  private:
    TransferProgress* listener_;
    std::size_t route_;
    Clock::duration every_;
    Clock::time_point start_;
    Clock::time_point next_;
    std::int64_t bodyStart_;
};

// Hands the body to the sink as the plan says; `bytes` counts what the sink took.
Cause ReceiveBody(Receiver& receiver, BodySink& sink, const BodyPlan& plan, char* buffer,
                  std::size_t at, std::size_t end, std::int64_t& bytes, ProgressClock& progress) {
    // RFC 9112 6.3: with Content-Length exactly that many bytes are the body (anything the
    // server sends beyond is not ours); without it (and with Connection: close) the body
    // ends when the server closes, and then it may bring at most the expected size.
    const bool bounded = plan.length >= 0;
    const std::int64_t limit = bounded ? plan.length : plan.limit >= 0 ? plan.limit : INT64_MAX;
    const auto wanted = [&sink](std::int64_t most) {
        const std::int64_t w = sink.Wanted();
        return w < 0 ? most : std::min(most, w);
    };
    const auto received = static_cast<std::int64_t>(end - at);
    const std::int64_t first = wanted(std::min(received, limit));
    if (first > 0) {
        if (!sink.Write(buffer + at, static_cast<std::size_t>(first))) {
            return Cause::kWriteFailed;
        }
        bytes = first;
    }
    if (sink.Wanted() == 0) {
        return Cause::kOk;
    }
    if (!bounded && received > limit) {
        return Cause::kSizeMismatch;
    }
    BodyMover mover(receiver, sink, buffer);
    while (bytes < limit) {
        const std::int64_t most = wanted(
            std::min<std::int64_t>(limit - bytes, static_cast<std::int64_t>(kReceiveBufferSize)));
        if (most == 0) {
            return Cause::kOk;  // the sink has all it wants of this answer
        }
        const auto want = static_cast<std::size_t>(most);
        const Moved m = mover.Move(want);
        if (m.io == Io::kData) {
            bytes += m.bytes;
            progress.Moved(bytes);
            continue;
        }
        if (m.io == Io::kClosed && !bounded && plan.limit < 0) {
            return Cause::kOk;
        }
        return CauseOf(m.io);
    }
    if (bounded) {
        return Cause::kOk;
    }
    // The most the body may bring has come: it must end right here.
    const Moved after = receiver.Receive(buffer, 1);
    if (after.io == Io::kClosed) {
        return Cause::kOk;
    }
    return after.io == Io::kData ? Cause::kSizeMismatch : CauseOf(after.io);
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

// One transfer once each route's request text is ready. Not started when the install has
// already been ended; how a transfer cut off on the way counts is Get's to say.
Result Transfer(const Request& request, BodySink& sink, const std::vector<std::string>& texts,
                char* buffer) {
    Result result;
    const RouteList routes = RoutesOf(request);
    result.routeFailures.assign(routes.size(), Cause::kOk);
    result.route = routes.size() - 1;
    if (request.cancel != nullptr && request.cancel->cancelled()) {
        result.cause = Cause::kCancelled;
        return result;
    }
    // Every first hop looked up at once: a slow name holds up no other route.
    std::vector<net::Lookup> lookups;
    std::vector<const net::Lookup*> raced;
    lookups.reserve(routes.size());
    for (const ProxyRoute& route : routes) {
        lookups.push_back(
            net::Lookup::Start(route.direct() ? request.host : route.host,
                               std::to_string(route.direct() ? PortOf(request) : route.port)));
        raced.push_back(&lookups.back());
    }
    net::RaceTiming timing;
    timing.timeoutMs = std::min(request.timeoutMs, net::MsUntil(request.deadline, Clock::now()));
    net::RouteRaceResult race = net::RaceRoutes(
        raced, timing, request.cancel != nullptr ? request.cancel->flag() : nullptr);
    const bool pastDeadline = Clock::now() >= request.deadline;
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const net::RaceFailure failure = race.failures[i];
        if (failure != net::RaceFailure::kNone) {
            result.routeFailures[i] = pastDeadline && failure == net::RaceFailure::kTimedOut
                                          ? Cause::kDeadline
                                          : CauseOf(failure);
        }
    }
    if (!race.socket.valid()) {
        result.cause = result.routeFailures.back();
        return result;
    }
    result.route = race.route;
    result.address = net::AddressText(race.address);
    const std::string& text = texts[race.route];
    net::Socket& sock = race.socket;
    const CancelRegistration registered(request.cancel, sock.native());
    if (!registered.ok()) {
        result.cause = Cause::kCancelled;
        return result;
    }
    if (!sock.SetIoTimeout(request.timeoutMs)) {
        result.cause = Cause::kSendFailed;
        return result;
    }
    Receiver receiver(sock, request);
    ResponseHead head;
    std::size_t at = 0;
    std::size_t end = 0;
    tls::Stream session(sock);
    if (request.secure) {
        if (!routes[race.route].direct()) {
            result.cause = OpenTunnel(request, receiver, buffer, result.status);
            if (result.cause != Cause::kOk) {
                return result;
            }
        }
        const tls::HandshakeResult handshake = session.Handshake(request.host, receiver);
        result.tls = handshake.detail;
        result.cause = CauseOf(handshake, receiver);
        if (result.cause != Cause::kOk) {
            return result;
        }
        receiver.Secure(session);
    }
    if (!receiver.stream().SendAll(text.data(), text.size())) {
        result.cause = Cause::kSendFailed;
        return result;
    }
    if (!sink.Begin()) {
        result.cause = Cause::kWriteFailed;
        return result;
    }

    result.cause = ReceiveHead(receiver, buffer, head, at, end);
    if (result.cause == Cause::kTlsRecord) {
        result.tls += " " + session.failure();
    }
    if (result.cause != Cause::kOk) {
        return result;
    }
    receiver.HeaderDone();
    const std::int64_t now = UnixNow();
    result.status = head.status;
    result.retryAfterMs = RetryAfterMs(head.retryAfter, head.date, now);
    result.evidence.statusLine = head.statusLine;
    result.evidence.contentType = head.contentType;
    result.evidence.contentLength = head.contentLength;
    if (head.status >= 300 && head.status <= 399) {
        result.location = head.location;
    }
    if (head.status == 200 || head.status == 206) {
        // An error page's validators are not the object's.
        std::int64_t date = 0;
        if (IsStrongEntityTag(head.etag)) {
            result.validators.etag = head.etag;
        }
        if (ParseHttpDate(head.lastModified, now, date)) {
            result.validators.lastModified = head.lastModified;
        }
    }
    result.rangesServed =
        (head.status == 206 || (head.status == 200 && head.acceptsRanges)) &&
        (!result.validators.etag.empty() || !result.validators.lastModified.empty());
    const BodyPlan plan = PlanBody(
        head, Asked{request.expectedSize, request.offset, request.ifRange, request.heldEtag}, now);
    if (plan.cause != Cause::kOk) {
        result.cause = plan.cause;
        if (plan.cause == Cause::kSizeMismatch || plan.cause == Cause::kHtmlAnswer) {
            result.evidence.bodyStart = BodyStart(receiver, buffer, at, end);
        }
        return result;
    }
    sink.Answered(AnswerFacts{head.status, result.validators.etag, result.validators.lastModified,
                              result.rangesServed});
    if (!sink.Seek(plan.start)) {
        result.cause = Cause::kWriteFailed;
        return result;
    }
    result.bodyStart = plan.start;
    ProgressClock progress(request, race.route, receiver.start(), plan.start);
    result.cause = ReceiveBody(receiver, sink, plan, buffer, at, end, result.bytes, progress);
    if (result.cause == Cause::kTlsRecord) {
        result.tls += " " + session.failure();
    }
    if (result.cause == Cause::kOk && !sink.End()) {
        result.cause = Cause::kWriteFailed;
    }
    return result;
}

// Each route's request text; kOk only when every one fits.
Cause FormatRequests(const Request& request, std::vector<std::string>& texts) {
    texts.clear();
    for (const ProxyRoute& route : RoutesOf(request)) {
        texts.emplace_back();
        const Cause cause = FormatRequest(request, route, texts.back());
        if (cause != Cause::kOk) {
            return cause;
        }
    }
    return Cause::kOk;
}

}  // namespace

bool RequestFits(const Request& request) {
    std::vector<std::string> texts;
    return FormatRequests(request, texts) == Cause::kOk;
}

Result Get(const Request& request, BodySink& sink) {
    Result result;
    // Every way out says something of each route, the ways that send nothing included.
    result.routeFailures.assign(RoutesOf(request).size(), Cause::kOk);
    result.route = result.routeFailures.size() - 1;
    std::vector<std::string> texts;
    result.cause = FormatRequests(request, texts);
    if (result.cause != Cause::kOk) {
        return result;
    }
    // Nothing may throw on the installer's worker: a failed allocation is a failed transfer.
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReceiveBufferSize]);
    if (!buffer) {
        result.cause = Cause::kWriteFailed;
        return result;
    }

    result = Transfer(request, sink, texts, buffer.get());
    // The one rule for how a transfer ends once its signal has been given: cancelled, whatever
    // the cut-off transfer looked like (a reset, a short body, a refused connect), even one that
    // got to its end meanwhile: nobody waits for it any more.
    if (request.cancel != nullptr && request.cancel->cancelled()) {
        result.cause = Cause::kCancelled;
    }
    return result;
}

std::int32_t GetToSink(const char* host, const char* path, BodySink& sink, int timeoutMs,
                       bool secure, Result* ended) {
    if (host == nullptr || path == nullptr) {
        return 0;
    }
    Request request;
    request.host = host;
    request.path = path;
    request.secure = secure;
    request.timeoutMs = timeoutMs;
    const Result result = Get(request, sink);
    if (ended != nullptr) {
        *ended = result;
    }
    return result.cause == Cause::kOk && result.bytes <= INT32_MAX
               ? static_cast<std::int32_t>(result.bytes)
               : 0;
}

std::int32_t GetToFile(const char* host, const char* path, const char* localFile, int timeoutMs,
                       bool secure, Result* ended) {
    if (localFile == nullptr) {
        return 0;
    }
    FileSink file(localFile);
    return GetToSink(host, path, file, timeoutMs, secure, ended);
}

}  // namespace http

std::int32_t HttpGetToFile(const char* host, const char* path, const char* localFile) {
    return http::GetToFile(host, path, localFile, http::kIoTimeoutMs);
}
