// The chunked coding's decoder: a table of received bytes, each fed whole, then cut in two at
// every byte, then one byte at a time; whatever the cuts, the same data and the same end. Each
// piece lies at the end of a page followed by an inaccessible one, so a read past it crashes
// the test.
#include "http/chunked_decoder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/guarded_bytes.h"

namespace {

using http::ChunkedDecoder;
using http::kMaxChunkLine;
using http::kMaxTrailerSection;
using testing_support::GuardedBytes;
using Status = ChunkedDecoder::Status;

struct Row {
    std::string name;
    std::string input;
    std::string data;  // the body decoded
    Status end;        // kDone, kNeedMore (the close would come here) or kMalformed
    std::string rest;  // with kDone: the bytes after the body
};

// A size line of exactly `bytes` bytes, its CR LF included, for a chunk of 5.
std::string SizeLineOf(std::size_t bytes) {
    return "5;" + std::string(bytes - 4, 'x') + "\r\n";
}

// A trailer section of exactly `bytes` bytes, its empty line included.
std::string TrailerOf(std::size_t bytes) {
    return "X-Pad: " + std::string(bytes - 11, 'p') + "\r\n\r\n";
}

std::vector<Row> Rows() {
    const std::string end = "0\r\n\r\n";
    return {
        {"one chunk", "5\r\nhello\r\n" + end, "hello", Status::kDone, ""},
        {"several", "3\r\nabc\r\n1\r\nd\r\na\r\n0123456789\r\n" + end, "abcd0123456789",
         Status::kDone, ""},
        {"extensions ignored", "5;name=value;flag\r\nhello\r\n0;last=1\r\n\r\n", "hello",
         Status::kDone, ""},
        {"a quoted extension hides ';' and an escaped quote",
         "5;a=\"x;y\\\"z\" ;b\r\nhello\r\n" + end, "hello", Status::kDone, ""},
        {"blanks before an extension", "5 \t; a = b\r\nhello\r\n" + end, "hello", Status::kDone,
         ""},
        {"upper-case hex", "1F\r\n" + std::string(31, 'u') + "\r\n" + end, std::string(31, 'u'),
         Status::kDone, ""},
        {"lower-case hex", "1f\r\n" + std::string(31, 'l') + "\r\n" + end, std::string(31, 'l'),
         Status::kDone, ""},
        {"leading zeros", "00000000000000000005\r\nhello\r\n000\r\n\r\n", "hello", Status::kDone,
         ""},
        {"the largest size (2^62) taken", "4000000000000000\r\nabc", "abc", Status::kNeedMore, ""},
        {"one more than the largest", "4000000000000001\r\n", "", Status::kMalformed, ""},
        {"size overflow, 16 digits", "FFFFFFFFFFFFFFFF\r\n", "", Status::kMalformed, ""},
        {"size overflow, 17 digits", "10000000000000000\r\n", "", Status::kMalformed, ""},
        {"size line at its bound", SizeLineOf(kMaxChunkLine) + "hello\r\n" + end, "hello",
         Status::kDone, ""},
        {"size line too long", SizeLineOf(kMaxChunkLine + 1) + "hello\r\n" + end, "",
         Status::kMalformed, ""},
        {"no size", "\r\nhello\r\n" + end, "", Status::kMalformed, ""},
        {"bad hex", "5g\r\nhello\r\n" + end, "", Status::kMalformed, ""},
        {"a 0x prefix", "0x5\r\nhello\r\n" + end, "", Status::kMalformed, ""},
        {"a sign", "+5\r\nhello\r\n" + end, "", Status::kMalformed, ""},
        {"digits after a blank", "5 5\r\nhello\r\n" + end, "", Status::kMalformed, ""},
        {"a control in an extension", "5;a\x01\r\nhello\r\n" + end, "", Status::kMalformed, ""},
        {"a CR inside a quoted extension", "5;a=\"x\r\n\"\r\nhello\r\n" + end, "",
         Status::kMalformed, ""},
        {"missing CRLF after the data", "5\r\nhelloX\r\n" + end, "hello", Status::kMalformed, ""},
        {"CR without LF after the data", "5\r\nhello\rX" + end, "hello", Status::kMalformed, ""},
        {"the next chunk straight after the data", "5\r\nhello5\r\nworld\r\n" + end, "hello",
         Status::kMalformed, ""},
        {"trailers discarded", "5\r\nhello\r\n0\r\nExpires: never\r\nX-Sum: 1\r\n\r\n", "hello",
         Status::kDone, ""},
        {"trailer section at its bound", "5\r\nhello\r\n0\r\n" + TrailerOf(kMaxTrailerSection),
         "hello", Status::kDone, ""},
        {"trailer section too long", "5\r\nhello\r\n0\r\n" + TrailerOf(kMaxTrailerSection + 1),
         "hello", Status::kMalformed, ""},
        // RFC 9112 2.2's bare LF is not taken as a line's end (chunked_decoder.cpp says why).
        {"bare LF after the size", "5\nhello\r\n" + end, "", Status::kMalformed, ""},
        {"bare LF after the data", "5\r\nhello\n" + end, "hello", Status::kMalformed, ""},
        {"bare LF ending a trailer", "5\r\nhello\r\n0\r\nX: y\n\r\n", "hello", Status::kMalformed,
         ""},
        {"bare LF ending the trailer section", "5\r\nhello\r\n0\r\n\n", "hello", Status::kMalformed,
         ""},
        {"closed mid-chunk", "a\r\nhello", "hello", Status::kNeedMore, ""},
        {"closed in the size line", "5;a=", "", Status::kNeedMore, ""},
        {"closed before the data's CRLF", "5\r\nhello", "hello", Status::kNeedMore, ""},
        {"closed before the trailer section ends", "5\r\nhello\r\n0\r\nX: y\r\n", "hello",
         Status::kNeedMore, ""},
        {"nothing", "", "", Status::kNeedMore, ""},
        {"bytes after the body are not its", "1\r\nx\r\n0\r\n\r\nHTTP/1.1 200", "x", Status::kDone,
         "HTTP/1.1 200"},
    };
}

// What feeding some pieces came to: the data, how it ended, and what was left after the end.
struct Fed {
    std::string data;
    Status end = Status::kNeedMore;
    std::string rest;
};

// Feeds one piece (at the end of a guarded page) until the decoder wants more or has ended.
void Feed(ChunkedDecoder& decoder, GuardedBytes& room, const std::string& piece, Fed& fed) {
    if (fed.end != Status::kNeedMore) {
        fed.rest += piece;
        return;
    }
    std::string_view input(reinterpret_cast<const char*>(room.Place(piece, piece.size())),
                           piece.size());
    std::string_view data;
    // Each kData takes at least a byte, so this ends within the piece's size.
    Status status = decoder.Next(input, data);
    for (; status == Status::kData; status = decoder.Next(input, data)) {
        ASSERT_FALSE(data.empty());
        fed.data.append(data);
    }
    fed.end = status;
    if (status == Status::kDone) {
        fed.rest.append(input);
    }
}

Fed FeedPieces(const std::vector<std::string>& pieces, GuardedBytes& room) {
    ChunkedDecoder decoder;
    Fed fed;
    for (const std::string& piece : pieces) {
        Feed(decoder, room, piece, fed);
    }
    return fed;
}

void ExpectFed(const Fed& fed, const Row& row) {
    EXPECT_TRUE(fed.data == row.data) << "decoded " << fed.data.size() << " bytes";
    EXPECT_EQ(static_cast<int>(fed.end), static_cast<int>(row.end));
    if (row.end == Status::kDone) {
        EXPECT_EQ(fed.rest, row.rest);
    }
}

// Cutting in two at every byte is quadratic: the rows at the bounds are cut so only one byte at
// a time, which still puts a cut at every boundary.
constexpr std::size_t kCutInTwoUpTo = 8 * 1024;

TEST(ChunkedDecoderTest, DecodesEachRowWholeAndCutAtEveryByte) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        GuardedBytes room(row.input.size());
        ASSERT_TRUE(room.valid());
        {
            SCOPED_TRACE("whole");
            ExpectFed(FeedPieces({row.input}, room), row);
        }
        for (std::size_t cut = 0; row.input.size() <= kCutInTwoUpTo && cut < row.input.size();
             ++cut) {
            SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
            ExpectFed(FeedPieces({row.input.substr(0, cut), row.input.substr(cut)}, room), row);
            if (HasFailure()) {
                return;  // one cut says it; the rest of the row would say it again
            }
        }
        {
            SCOPED_TRACE("one byte at a time");
            std::vector<std::string> bytes;
            for (const char c : row.input) {
                bytes.emplace_back(1, c);
            }
            ExpectFed(FeedPieces(bytes, room), row);
        }
    }
}

}  // namespace
