#include "http/body_reader.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "http/body_splice.h"
#include "http/chunked_decoder.h"

namespace http {

namespace {

// Moves body bytes from the connection into the sink, at most `want` per call: spliced where
// the kernel can, else through the buffer.
class BodyMover {
  public:
    BodyMover(Receiver& receiver, BodySink& sink, char* buffer)
        : receiver_(receiver), sink_(sink), buffer_(buffer), splice_(receiver, sink) {}

    Moved Move(std::size_t want) {
        if (splice_.ready()) {
            return splice_.Move(want);
        }
        const Moved m = receiver_.Receive(buffer_, want);
        if (m.io == Io::kData && !sink_.Write(buffer_, static_cast<std::size_t>(m.bytes))) {
            return {Io::kWriteFailed, 0};
        }
        return m;
    }

  private:
    Receiver& receiver_;
    BodySink& sink_;
    char* buffer_;
    BodySplice splice_;
};

// The body as every framing hands it over: what came with the header block first, then from
// the connection, each step no more than the sink wants now. `bytes` is what the sink has
// taken; the mover (a pipe, natively) is made only once the connection is read.
class BodyFlow {
  public:
    BodyFlow(Receiver& receiver, BodySink& sink, char* buffer, std::size_t at, std::size_t end,
             std::int64_t& bytes, ProgressClock& progress)
        : receiver_(receiver),
          sink_(sink),
          buffer_(buffer),
          at_(at),
          end_(end),
          bytes_(bytes),
          progress_(progress) {}

    // The body bytes that came with the header block.
    std::int64_t received() const { return static_cast<std::int64_t>(end_ - at_); }
    std::int64_t bytes() const { return bytes_; }
    // The sink has all it wants of this answer.
    bool SinkDone() const { return sink_.Wanted() == 0; }

    // Hands the sink those bytes, at most `most` of them (the rest is not this body's);
    // false when it could not take them.
    bool TakeReceived(std::int64_t most) {
        return Give({buffer_ + at_, static_cast<std::size_t>(std::min(received(), most))});
    }

    // Moves bytes from the connection until `limit` in all have come or the sink wants no
    // more (kData both), or a move ends otherwise (how it ended).
    Io MoveUpTo(std::int64_t limit) {
        if (!mover_) {
            mover_.emplace(receiver_, sink_, buffer_);
        }
        while (bytes_ < limit) {
            const std::int64_t most = SinkTakes(std::min<std::int64_t>(
                limit - bytes_, static_cast<std::int64_t>(kReceiveBufferSize)));
            if (most == 0) {
                return Io::kData;
            }
            const Moved m = mover_->Move(static_cast<std::size_t>(most));
            if (m.io != Io::kData) {
                return m.io;
            }
            bytes_ += m.bytes;
            progress_.Moved(bytes_);
        }
        return Io::kData;
    }

    // One byte past the body's end, never into the sink: kClosed when the server ended there.
    Io OneMore() { return receiver_.Receive(buffer_, 1).io; }

    // For a framing read before any byte is the body's (chunked): the bytes that came with the
    // header block, then each receive's into the buffer, never spliced; and the sink handed
    // the body's bytes out of them, no more than it wants.
    std::string_view Received() const { return {buffer_ + at_, end_ - at_}; }
    Io ReceiveRaw(std::string_view& got) {
        const Moved m = receiver_.Receive(buffer_, kReceiveBufferSize);
        got = m.io == Io::kData ? std::string_view(buffer_, static_cast<std::size_t>(m.bytes))
                                : std::string_view();
        return m.io;
    }
    // As many of `data` as the sink wants: in turns, as a sink that wants more once a write
    // has reached its part's end (a range that goes on over the next) is given the bytes that
    // follow before any the connection brings later. Each turn takes at least one: bounded.
    bool Give(std::string_view data) {
        for (std::int64_t n = SinkTakes(static_cast<std::int64_t>(data.size())); n > 0;
             n = SinkTakes(static_cast<std::int64_t>(data.size()))) {
            if (!sink_.Write(data.data(), static_cast<std::size_t>(n))) {
                return false;
            }
            bytes_ += n;
            progress_.Moved(bytes_);
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

  private:
    std::int64_t SinkTakes(std::int64_t most) const {
        const std::int64_t w = sink_.Wanted();
        return w < 0 ? most : std::min(most, w);
    }

    Receiver& receiver_;
    BodySink& sink_;
    char* buffer_;
    std::size_t at_;
    std::size_t end_;
    std::int64_t& bytes_;
    ProgressClock& progress_;
    std::optional<BodyMover> mover_;
};

// How the body's end is known (RFC 9112 6.3), decided once from the plan in FramingOf; each has
// one function below.
enum class Framing {
    kLength,            // Content-Length: exactly that many bytes
    kUntilClose,        // no length: the server's close ends it, at any length
    kUntilCloseAtSize,  // no length, but an expected size: at most that, and the close comes there
    kChunked            // Transfer-Encoding: chunked, held to the expected size when there is one
};

Framing FramingOf(const BodyPlan& plan) {
    if (plan.chunked) {
        return Framing::kChunked;
    }
    if (plan.length >= 0) {
        return Framing::kLength;
    }
    return plan.limit >= 0 ? Framing::kUntilCloseAtSize : Framing::kUntilClose;
}

// With Content-Length exactly that many bytes are the body: anything the server sends beyond
// is not ours, and a close before the last is a short body.
Cause ByLength(BodyFlow& body, std::int64_t length) {
    if (!body.TakeReceived(length)) {
        return Cause::kWriteFailed;
    }
    if (body.SinkDone()) {
        return Cause::kOk;
    }
    return CauseOf(body.MoveUpTo(length));
}

// Without it (and with Connection: close) the body ends when the server closes.
Cause UntilClose(BodyFlow& body) {
    if (!body.TakeReceived(INT64_MAX)) {
        return Cause::kWriteFailed;
    }
    if (body.SinkDone()) {
        return Cause::kOk;
    }
    const Io io = body.MoveUpTo(INT64_MAX);
    return io == Io::kClosed ? Cause::kOk : CauseOf(io);
}

// The same with the expected size as the most it may bring: a close before it is a short body,
// and once it has come the body must end right there.
Cause UntilCloseAtSize(BodyFlow& body, std::int64_t size) {
    if (!body.TakeReceived(size)) {
        return Cause::kWriteFailed;
    }
    if (body.SinkDone()) {
        return Cause::kOk;
    }
    if (body.received() > size) {
        return Cause::kSizeMismatch;
    }
    const Io io = body.MoveUpTo(size);
    if (io != Io::kData || body.bytes() < size) {
        return CauseOf(io);
    }
    const Io after = body.OneMore();
    if (after == Io::kClosed) {
        return Cause::kOk;
    }
    return after == Io::kData ? Cause::kSizeMismatch : CauseOf(after);
}

// RFC 9112 7.1: the body ends at the last chunk and its trailer section, never at the close, so
// a close before them is a short body, and what follows them is not ours. With an expected size
// (`size`; -1: none) the decoded body is held to it as a length-delimited one is: more is a
// size mismatch, fewer at the last chunk a short body.
Cause Chunked(BodyFlow& body, std::int64_t size) {
    if (body.SinkDone()) {
        return Cause::kOk;
    }
    ChunkedDecoder decoder;
    std::string_view input = body.Received();
    // Each turn decodes what has come or receives more, and every receive ends at the
    // receiver's bounds (stall, rate floor, deadline).
    for (;;) {
        std::string_view data;
        ChunkedDecoder::Status status = decoder.Next(input, data);
        for (; status == ChunkedDecoder::Status::kData; status = decoder.Next(input, data)) {
            const std::int64_t room = size < 0 ? INT64_MAX : size - body.bytes();
            const std::string_view ours = data.substr(
                0,
                static_cast<std::size_t>(std::min(room, static_cast<std::int64_t>(data.size()))));
            if (!body.Give(ours)) {
                return Cause::kWriteFailed;
            }
            if (body.SinkDone()) {
                return Cause::kOk;
            }
            if (ours.size() < data.size()) {
                return Cause::kSizeMismatch;
            }
        }
        if (status == ChunkedDecoder::Status::kMalformed) {
            return Cause::kBadFraming;
        }
        if (status == ChunkedDecoder::Status::kDone) {
            return size >= 0 && body.bytes() < size ? Cause::kShortBody : Cause::kOk;
        }
        const Io io = body.ReceiveRaw(input);
        if (io != Io::kData) {
            return CauseOf(io);
        }
    }
}

}  // namespace

ProgressClock::ProgressClock(const Request& request, std::size_t route, Clock::time_point start,
                             std::int64_t bodyStart)
    : listener_(request.progress),
      route_(route),
      every_(std::chrono::milliseconds(std::max(request.progressEveryMs, 1))),
      start_(start),
      next_(start + every_),
      bodyStart_(bodyStart) {}

void ProgressClock::Moved(std::int64_t bytes) {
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

Cause ReceiveBody(Receiver& receiver, BodySink& sink, const BodyPlan& plan, char* buffer,
                  std::size_t at, std::size_t end, std::int64_t& bytes, ProgressClock& progress) {
    BodyFlow body(receiver, sink, buffer, at, end, bytes, progress);
    switch (FramingOf(plan)) {
        case Framing::kLength:
            return ByLength(body, plan.length);
        case Framing::kUntilClose:
            return UntilClose(body);
        case Framing::kUntilCloseAtSize:
            return UntilCloseAtSize(body, plan.limit);
        case Framing::kChunked:
            return Chunked(body, plan.limit);
    }
    return Cause::kBadFraming;
}

}  // namespace http
