#include "http/receiver.h"

#include <algorithm>
#include <string_view>

#include "net/deadline.h"

namespace http {

Cause CauseOf(Io io) {
    switch (io) {
        case Io::kData:
            return Cause::kOk;
        case Io::kClosed:
        case Io::kCut:
            return Cause::kShortBody;
        case Io::kTlsBroken:
            return Cause::kTlsRecord;
        case Io::kTlsRenegotiation:
            return Cause::kTlsRenegotiation;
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

Receiver::Receiver(net::Socket& sock, const Request& request, Clock::time_point start)
    : sock_(sock),
      plain_(sock),
      stream_(&plain_),
      guard_(request.timeoutMs, start),
      floor_(request.minBytesPerSecond, request.rateWindowMs, start),
      headerDeadline_(start + std::chrono::milliseconds(request.timeoutMs)),
      request_(request),
      start_(start) {}

int Receiver::RemainingMs() const {
    const Clock::time_point now = Clock::now();
    int ms = std::min({guard_.RemainingMs(now), floor_.RemainingMs(now),
                       net::MsUntil(DeadlineNow(request_), now)});
    if (!headerDone_) {
        ms = std::min(ms, net::MsUntil(headerDeadline_, now));
    }
    return ms;
}

Io Receiver::OutOfTime() const {
    return Clock::now() >= DeadlineNow(request_) ? Io::kDeadline : Io::kStalled;
}

Moved Receiver::Receive(char* buffer, std::size_t len) {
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
    if (tls_ == nullptr || !tls_->protocolFailed()) {
        return {Io::kBroken, 0};
    }
    return {tls_->renegotiationRefused() ? Io::kTlsRenegotiation : Io::kTlsBroken, 0};
}

void Receiver::Count(long n) {
    if (n > 0) {
        const Clock::time_point now = Clock::now();
        guard_.Record(now, static_cast<std::size_t>(n));
        floor_.Record(now, static_cast<std::size_t>(n));
    }
}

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

}  // namespace http
