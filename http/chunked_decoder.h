// The chunked transfer coding (RFC 9112 7.1) taken apart as it arrives: fed the received bytes
// however the stream was cut, it hands back the data of each chunk in place and says when the
// body has ended (the last chunk and its trailer section), that it needs more, or that the
// framing is broken. Portable and free of I/O, so it is table-tested and fuzzed natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/response_head.h"

namespace http {

// The most a chunk's size line (size and extensions, its CR LF included) may take. Extensions
// are ignored, and a size needs at most 16 digits: real lines are a few bytes, and this bound
// keeps an endless line from holding the transfer without moving a byte of data.
inline constexpr std::size_t kMaxChunkLine = 4096;
// The largest chunk taken, the same bound a Content-Length has (ParseContentLength).
inline constexpr std::int64_t kMaxChunkSize = std::int64_t{1} << 62;
// The trailer section, discarded, may be as large as a response head (kMaxHeaderBlock).
inline constexpr std::size_t kMaxTrailerSection = kMaxHeaderBlock;

class ChunkedDecoder {
  public:
    enum class Status {
        kData,      // `data` holds the next body bytes; more may follow in `input`
        kNeedMore,  // `input` is all taken, the body not yet ended
        kDone,      // the body has ended; `input` holds what came after it
        kMalformed  // not the chunked coding; nothing more is taken
    };

    // Takes bytes from the front of `input` up to and including the next run of chunk data,
    // which `data` then points at (inside `input`'s bytes; empty with any other status).
    // Between calls the decoder holds only where it is in the framing, never bytes.
    Status Next(std::string_view& input, std::string_view& data);

  private:
    enum class State {
        kSize,        // the size's hex digits (size_, digits_)
        kSizeBlank,   // blanks after the size, before an extension or the line's CR
        kExtension,   // an extension, ignored, up to the line's CR
        kQuoted,      // inside a quoted extension value
        kQuotedPair,  // after a backslash in one
        kSizeLf,      // the size line's CR seen, its LF wanted
        kData,        // left_ bytes of the chunk's data still to come
        kDataCr,      // the data's end: its CR wanted
        kDataLf,      // and its LF
        kTrailer,     // a trailer line (or the section's empty one) under way
        kTrailerLf,   // a trailer line's CR seen, its LF wanted
        kDone,
        kMalformed
    };

    // One framing byte: the state it leads to.
    State Frame(char c);
    State SizeLineByte(char c);
    State EndOfSizeLine();
    State TrailerByte(char c);

    State state_ = State::kSize;
    std::int64_t size_ = 0;      // the size read so far (kSize), then the chunk's
    int digits_ = 0;             // hex digits of the size read so far
    std::size_t line_ = 0;       // bytes of the current size line taken
    std::int64_t left_ = 0;      // data bytes of the chunk still to come (kData)
    std::size_t trailer_ = 0;    // bytes of the trailer section taken
    std::size_t lineStart_ = 0;  // trailer_ where the current trailer line began
};

}  // namespace http
