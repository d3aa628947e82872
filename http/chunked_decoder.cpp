#include "http/chunked_decoder.h"

#include <algorithm>

namespace http {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// RFC 9110 5.5: controls other than HTAB have no place in a field or an extension.
bool IsControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
}

}  // namespace

// RFC 9112 2.2 lets a recipient take a bare LF as a line's end; this one does not. A response
// head ends only at CR LF CR LF here (HeaderBlockCollector), and a body whose lines end where a
// filter on the way saw none is how two readers come to frame one stream differently. So each
// line of the framing ends in CR LF, and any other LF is malformed.
ChunkedDecoder::State ChunkedDecoder::SizeLineByte(char c) {
    if (kMaxChunkLine - line_ < 1) {
        return State::kMalformed;
    }
    ++line_;
    const bool blank = c == ' ' || c == '\t';
    switch (state_) {
        case State::kSize: {
            const int d = HexValue(c);
            if (d >= 0) {
                // RFC 9112 7.1: the size is hex of any length; it must still fit.
                if (size_ > (kMaxChunkSize - d) / 16) {
                    return State::kMalformed;
                }
                size_ = size_ * 16 + d;
                ++digits_;
                return State::kSize;
            }
            if (digits_ == 0) {
                return State::kMalformed;
            }
            [[fallthrough]];
        }
        case State::kSizeBlank:
            // RFC 9112 7.1.1: BWS, then ';' and an extension, or the line's end.
            if (blank) {
                return State::kSizeBlank;
            }
            if (c == ';') {
                return State::kExtension;
            }
            return c == '\r' ? State::kSizeLf : State::kMalformed;
        case State::kExtension:
            // Names and values are ignored; only a quoted value can hide a ';' or a CR.
            if (c == '"') {
                return State::kQuoted;
            }
            if (c == '\r') {
                return State::kSizeLf;
            }
            return IsControl(c) ? State::kMalformed : State::kExtension;
        case State::kQuoted:
            if (c == '"') {
                return State::kExtension;
            }
            if (c == '\\') {
                return State::kQuotedPair;
            }
            return IsControl(c) ? State::kMalformed : State::kQuoted;
        case State::kQuotedPair:
            return IsControl(c) ? State::kMalformed : State::kQuoted;
        case State::kSizeLf:
            return c == '\n' ? EndOfSizeLine() : State::kMalformed;
        default:
            return State::kMalformed;
    }
}

ChunkedDecoder::State ChunkedDecoder::EndOfSizeLine() {
    line_ = 0;
    digits_ = 0;
    if (size_ == 0) {
        trailer_ = 0;
        lineStart_ = 0;
        return State::kTrailer;
    }
    left_ = size_;
    size_ = 0;
    return State::kData;
}

// Trailer fields (RFC 9112 7.1.2) are taken within a head's bound and discarded: nothing here
// acts on them. An empty line ends the section, and with it the body.
ChunkedDecoder::State ChunkedDecoder::TrailerByte(char c) {
    if (kMaxTrailerSection - trailer_ < 1) {
        return State::kMalformed;
    }
    ++trailer_;
    if (state_ == State::kTrailerLf) {
        if (c != '\n') {
            return State::kMalformed;
        }
        if (trailer_ - lineStart_ == 2) {
            return State::kDone;
        }
        lineStart_ = trailer_;
        return State::kTrailer;
    }
    if (c == '\r') {
        return State::kTrailerLf;
    }
    return c == '\n' ? State::kMalformed : State::kTrailer;
}

ChunkedDecoder::State ChunkedDecoder::Frame(char c) {
    switch (state_) {
        case State::kDataCr:
            return c == '\r' ? State::kDataLf : State::kMalformed;
        case State::kDataLf:
            // RFC 9112 7.1: each chunk's data ends in CR LF.
            return c == '\n' ? State::kSize : State::kMalformed;
        case State::kTrailer:
        case State::kTrailerLf:
            return TrailerByte(c);
        case State::kData:
        case State::kDone:
        case State::kMalformed:
            return state_;
        default:
            return SizeLineByte(c);
    }
}

ChunkedDecoder::Status ChunkedDecoder::Next(std::string_view& input, std::string_view& data) {
    data = {};
    // Each turn takes at least one byte of `input`, so the loop ends with it.
    while (!input.empty()) {
        if (state_ == State::kDone) {
            return Status::kDone;
        }
        if (state_ == State::kMalformed) {
            return Status::kMalformed;
        }
        if (state_ == State::kData) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(left_, static_cast<std::int64_t>(input.size())));
            data = input.substr(0, n);
            input.remove_prefix(n);
            left_ -= static_cast<std::int64_t>(n);
            if (left_ == 0) {
                state_ = State::kDataCr;
            }
            return Status::kData;
        }
        state_ = Frame(input.front());
        input.remove_prefix(1);
    }
    if (state_ == State::kDone) {
        return Status::kDone;
    }
    return state_ == State::kMalformed ? Status::kMalformed : Status::kNeedMore;
}

}  // namespace http
