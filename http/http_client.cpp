// The transfer: one GET from the first look-up to the body's last byte, as five steps (reach
// the first hop, secure the stream, send, read the answer, move the body). The request text is
// request_text.h's, the waits and the header block receiver.h's, the body body_reader.h's.
#include "http/http_client.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "http/body_reader.h"
#include "http/field_values.h"
#include "http/output_file.h"
#include "http/receiver.h"
#include "http/request_text.h"
#include "http/response_head.h"
#include "net/connect_race.h"
#include "net/deadline.h"
#include "net/lookup.h"
#include "net/socket.h"
#include "tls/tls_stream.h"

namespace http {

namespace {

using Clock = Receiver::Clock;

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
        case Outcome::kNotTls:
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

// Through a tunnel the proxy said it opened, a handshake that got no TLS at all is the proxy's
// doing, not the server's: bytes that can begin no record (its own answer, noise), a close or a
// reset before the handshake was done, or not one byte within the bound (the install's deadline
// stays the deadline). A server's certificate, or a TLS it speaks that we do not take, is still
// the server's. Direct, there is no proxy to blame: such bytes are the server's refusal.
Cause TunnelCause(const tls::HandshakeResult& handshake, Cause cause) {
    using Outcome = tls::HandshakeResult::Outcome;
    using Kind = net::Socket::Received::Kind;
    if (handshake.outcome == Outcome::kNotTls) {
        return Cause::kTunnelBroken;
    }
    if (handshake.outcome != Outcome::kIo) {
        return cause;
    }
    if (handshake.io == Kind::kTimedOut) {
        return handshake.heard || cause == Cause::kDeadline ? cause : Cause::kTunnelBroken;
    }
    return Cause::kTunnelBroken;
}

// A failed TLS record's code goes beside the session's description.
void NoteTlsFailure(const tls::Stream& session, Result& result) {
    if (result.cause == Cause::kTlsRecord || result.cause == Cause::kTlsRenegotiation) {
        // Appended in two parts: GCC 12 takes `" " + string` for an overlapping copy.
        result.tls += ' ';
        result.tls += session.failure();
    }
}

// Step 1. Every route's first hop looked up at once (a slow name holds up no other route) and
// raced; each route's failure to reach it goes to result.routeFailures, and with no socket at
// all result.cause is the last route's.
net::RouteRaceResult ReachFirstHop(const Request& request, const RouteList& routes,
                                   Result& result) {
    std::vector<net::Lookup> lookups;
    std::vector<const net::Lookup*> raced;
    lookups.reserve(routes.size());
    for (const ProxyRoute& route : routes) {
        lookups.push_back(
            net::Lookup::Start(route.direct() ? request.target.host : route.host,
                               std::to_string(route.direct() ? PortOf(request) : route.port)));
        raced.push_back(&lookups.back());
    }
    net::RaceTiming timing;
    timing.timeoutMs =
        std::min(request.timeoutMs, net::MsUntil(DeadlineNow(request), Clock::now()));
    net::RouteRaceResult race = net::RaceRoutes(
        raced, timing, request.cancel != nullptr ? request.cancel->flag() : nullptr);
    const bool pastDeadline = Clock::now() >= DeadlineNow(request);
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
        return race;
    }
    result.route = race.route;
    result.address = net::AddressText(race.address);
    return race;
}

// RFC 9110 9.3.6: asks the proxy for a tunnel to the host's TLS port. A 2xx opens it; a 407
// stays a status of its own (the proxy wants credentials); any other answer, or bytes after the
// proxy's header block that no server could have sent yet, refuse the tunnel.
Cause OpenTunnel(const Request& request, Receiver& receiver, char* buffer, int& status) {
    std::string text;
    const Cause formatted = FormatConnect(request, text);
    if (formatted != Cause::kOk) {
        return formatted;
    }
    if (!receiver.stream().SendAll(text.data(), text.size())) {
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

// Step 2. Over https: through a proxy the tunnel first, then the TLS handshake, after which the
// receiver's bytes go through the session (its description in result.tls either way); a
// handshake that got no TLS through the tunnel is the proxy's kTunnelBroken. Over
// plain HTTP the stream is the socket as it is.
Cause SecureStream(const Request& request, const ProxyRoute& route, Receiver& receiver,
                   tls::Stream& session, char* buffer, Result& result) {
    if (!request.target.secure) {
        return Cause::kOk;
    }
    if (!route.direct()) {
        const Cause tunnel = OpenTunnel(request, receiver, buffer, result.status);
        if (tunnel != Cause::kOk) {
            return tunnel;
        }
    }
    const tls::HandshakeResult handshake = session.Handshake(request.target.host, receiver);
    result.tls = handshake.detail;
    Cause cause = CauseOf(handshake, receiver);
    if (!route.direct()) {
        cause = TunnelCause(handshake, cause);
    }
    if (cause == Cause::kOk) {
        receiver.Secure(session);
    }
    return cause;
}

// Step 3. The route's request; the sink begins only once it has gone out.
Cause Send(Receiver& receiver, BodySink& sink, const std::string& text) {
    if (!receiver.stream().SendAll(text.data(), text.size())) {
        return Cause::kSendFailed;
    }
    return sink.Begin() ? Cause::kOk : Cause::kWriteFailed;
}

// The final answer as read: its header block, the body bytes that came with it, buffer[at, end),
// and this machine's clock its dates are read against.
struct Answer {
    ResponseHead head;
    std::size_t at = 0;
    std::size_t end = 0;
    std::int64_t now = 0;
};

// What the header block says, whether the answer is then taken or not: the status, when to come
// again, the evidence of what it was, a redirect's Location, and the object's validators and
// whether it serves ranges under them.
void NoteAnswer(const Answer& answer, Result& result) {
    const ResponseHead& head = answer.head;
    result.status = head.status;
    result.retryAfterMs = RetryAfterMs(head.retryAfter, head.date, answer.now);
    result.evidence.statusLine = head.statusLine;
    result.evidence.contentType = head.contentType;
    result.evidence.contentLength = head.contentLength;
    result.evidence.contentRange = head.contentRange;
    if (head.status >= 300 && head.status <= 399) {
        result.location = head.location;
    }
    if (head.status == 200 || head.status == 206) {
        // An error page's validators are not the object's.
        std::int64_t date = 0;
        if (IsStrongEntityTag(head.etag)) {
            result.validators.etag = head.etag;
        }
        if (ParseHttpDate(head.lastModified, answer.now, date)) {
            result.validators.lastModified = head.lastModified;
        }
    }
    result.rangesServed =
        (head.status == 206 || (head.status == 200 && head.acceptsRanges)) &&
        (!result.validators.etag.empty() || !result.validators.lastModified.empty());
}

// Step 4. The final header block, and its facts in `result`.
Cause ReadAnswer(Receiver& receiver, const tls::Stream& session, char* buffer, Answer& answer,
                 Result& result) {
    result.cause = ReceiveHead(receiver, buffer, answer.head, answer.at, answer.end);
    NoteTlsFailure(session, result);
    if (result.cause != Cause::kOk) {
        return result.cause;
    }
    receiver.HeaderDone();
    answer.now = UnixNow();
    NoteAnswer(answer, result);
    return Cause::kOk;
}

// The first bytes of a body that is not taken, for the log: those that came with the header
// block, and what one short wait brings if that was less (never into the sink).
std::string BodyStart(Receiver& receiver, const char* buffer, std::size_t at, std::size_t end) {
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

// Step 5. The body as the answer's plan has it, or the answer refused before the sink sees a
// byte (with the body's first bytes as evidence of a wrong one); the sink learns the answer's
// facts and where the body starts before its first byte, and ends after its last.
Cause MoveBody(const Request& request, std::size_t route, Receiver& receiver,
               const tls::Stream& session, BodySink& sink, char* buffer, const Answer& answer,
               Result& result) {
    const BodyPlan plan = PlanBody(
        answer.head,
        Asked{request.expectedSize, request.offset, request.ifRange, request.heldEtag, request.end},
        answer.now);
    if (plan.cause != Cause::kOk) {
        if (plan.cause == Cause::kSizeMismatch || plan.cause == Cause::kHtmlAnswer ||
            plan.cause == Cause::kRangeMismatch || plan.cause == Cause::kValidatorChanged) {
            result.evidence.bodyStart = BodyStart(receiver, buffer, answer.at, answer.end);
        }
        return plan.cause;
    }
    sink.Answered(AnswerFacts{answer.head.status, result.validators.etag,
                              result.validators.lastModified, result.rangesServed});
    if (!sink.Seek(plan.start)) {
        return Cause::kWriteFailed;
    }
    result.bodyStart = plan.start;
    ProgressClock progress(request, route, receiver.start(), plan.start);
    result.cause =
        ReceiveBody(receiver, sink, plan, buffer, answer.at, answer.end, result.bytes, progress);
    NoteTlsFailure(session, result);
    if (result.cause == Cause::kOk && !sink.End()) {
        return Cause::kWriteFailed;
    }
    return result.cause;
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
    net::RouteRaceResult race = ReachFirstHop(request, routes, result);
    if (!race.socket.valid()) {
        return result;
    }
    net::Socket& sock = race.socket;
    // From here until the transfer ends the signal ends it at once, by interrupting the
    // socket. Made after the socket, so it lets go of it before the socket is closed.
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
    tls::Stream session(sock);
    result.cause = SecureStream(request, routes[race.route], receiver, session, buffer, result);
    if (result.cause != Cause::kOk) {
        return result;
    }
    result.cause = Send(receiver, sink, texts[race.route]);
    if (result.cause != Cause::kOk) {
        return result;
    }
    Answer answer;
    result.cause = ReadAnswer(receiver, session, buffer, answer, result);
    if (result.cause != Cause::kOk) {
        return result;
    }
    result.cause = MoveBody(request, race.route, receiver, session, sink, buffer, answer, result);
    return result;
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
    request.target.host = host;
    request.target.path = path;
    request.target.secure = secure;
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
