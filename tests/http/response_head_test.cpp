#include "http/response_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using http::BodyPlan;
using http::HeaderBlockCollector;

// Feeds `stream` in pieces cut at `cuts`; returns the status and how many bytes were header.
HeaderBlockCollector::Status FeedSplit(HeaderBlockCollector& c, const std::string& stream,
                                       const std::vector<std::size_t>& cuts,
                                       std::size_t& headerBytes) {
    headerBytes = 0;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(stream.size());
    for (const std::size_t to : ends) {
        std::size_t consumed = 0;
        const auto status = c.Feed(std::string_view(stream).substr(from, to - from), consumed);
        headerBytes += consumed;
        if (status != HeaderBlockCollector::Status::kNeedMore) {
            return status;
        }
        from = to;
    }
    return HeaderBlockCollector::Status::kNeedMore;
}

TEST(HeaderBlockCollector, FindsTheEndWhereverTheStreamIsCut) {
    const std::vector<std::pair<const char*, std::string>> heads = {
        {"short", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n"},
        {"longer than 1024 bytes",
         "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(3000, 'p') + "\r\nContent-Length: 4\r\n\r\n"},
        {"empty first line", "\r\n"},
    };
    const std::string body = "\r\n\r\nB";
    for (const auto& [label, head] : heads) {
        const std::string stream = head + body;
        // Whole, then cut at every single position, then cut into one-byte pieces.
        std::vector<std::vector<std::size_t>> splits = {{}};
        for (std::size_t i = 1; i < stream.size(); ++i) {
            splits.push_back({i});
        }
        std::vector<std::size_t> bytewise;
        for (std::size_t i = 1; i < stream.size(); ++i) {
            bytewise.push_back(i);
        }
        splits.push_back(bytewise);
        for (const auto& cuts : splits) {
            SCOPED_TRACE(std::string(label) + " cuts " + std::to_string(cuts.size()) +
                         (cuts.empty() ? "" : " first " + std::to_string(cuts.front())));
            HeaderBlockCollector c;
            std::size_t headerBytes = 0;
            ASSERT_EQ(FeedSplit(c, stream, cuts, headerBytes),
                      HeaderBlockCollector::Status::kComplete);
            EXPECT_EQ(headerBytes, head.size());
            EXPECT_EQ(c.block(), head);
        }
    }
}

TEST(HeaderBlockCollector, RefusesAnOversizedBlock) {
    HeaderBlockCollector c;
    std::size_t consumed = 0;
    const std::string line = "X-Pad: " + std::string(1000, 'p') + "\r\n";
    auto status = c.Feed("HTTP/1.1 200 OK\r\n", consumed);
    while (status == HeaderBlockCollector::Status::kNeedMore) {
        status = c.Feed(line, consumed);
    }
    EXPECT_EQ(status, HeaderBlockCollector::Status::kTooLarge);
    EXPECT_EQ(c.block().size(), http::kMaxHeaderBlock);
}

TEST(HeaderBlockCollector, BlockEndingExactlyAtTheCap) {
    const std::string start = "HTTP/1.1 200 OK\r\nX: ";
    const std::string head =
        start + std::string(http::kMaxHeaderBlock - start.size() - 4, 'x') + "\r\n\r\n";
    HeaderBlockCollector c;
    std::size_t consumed = 0;
    EXPECT_EQ(c.Feed(head + "body", consumed), HeaderBlockCollector::Status::kComplete);
    EXPECT_EQ(consumed, head.size());
}

TEST(ParseStatusCode, Table) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"HTTP/1.1 200 OK", 200}, {"HTTP/1.0 206 Partial Content", 206},
        {"HTTP/1.1 416", 416},    {"HTTP/1.1 100 Continue", 100},
        {"HTTP/1.1 599 x", 599},  {"HTTP/1.1 600 x", 0},
        {"HTTP/1.1 099 x", 0},    {"HTTP/1.1 2000 OK", 0},
        {"HTTP/1.1 20 OK", 0},    {"HTTP/1.1  200 OK", 0},
        {"HTTP/1.x 200 OK", 0},   {"HTTP/2 200 OK", 0},
        {"http/1.1 200 OK", 0},   {"HTTP/1.1 2a0 OK", 0},
        {"HTTP/1.1 200\tOK", 0},  {"", 0},
    };
    for (const auto& [line, code] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(http::ParseStatusCode(line), code);
    }
}

TEST(ReadResponseHead, FieldsTheClientActsOn) {
    const std::string block =
        "HTTP/1.1 206 Partial Content\r\n"
        "etag:  \"abc\" \r\n"
        "ETag: \"second\"\r\n"
        "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
        "Date:\tMon, 07 Nov 1994 08:49:37 GMT\r\n"
        "Retry-After: 120\r\n"
        "Content-Range: bytes 10-19/20\r\n"
        "Content-Length: 10\r\n"
        "X-Other: y\r\n\r\n";
    http::ResponseHead head;
    ASSERT_TRUE(http::ReadResponseHead(block, head));
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.etag, "\"abc\"") << "trimmed, and the first of two";
    EXPECT_EQ(head.lastModified, "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(head.date, "Mon, 07 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(head.retryAfter, "120");
    EXPECT_EQ(head.contentRange, "bytes 10-19/20");
    EXPECT_EQ(head.contentLength, 10);
    EXPECT_TRUE(head.lengthValid);
    EXPECT_FALSE(head.transferCoded);
    EXPECT_EQ(head.statusLine, "HTTP/1.1 206 Partial Content");
    EXPECT_FALSE(head.acceptsRanges);
}

TEST(ReadResponseHead, TypeLocationAndRanges) {
    const struct {
        const char* fields;
        const char* contentType;
        const char* location;
        bool acceptsRanges;
        bool html;
    } cases[] = {
        {"Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n",
         "application/octet-stream", "", true, false},
        {"Content-Type: Text/HTML; charset=gb2312\r\nAccept-Ranges: none\r\n",
         "Text/HTML; charset=gb2312", "", false, true},
        {"content-type:  text/html \r\nAccept-Ranges: other, bytes\r\n", "text/html", "", true,
         true},
        {"Content-Type: text/htmlx\r\nAccept-Ranges: bytesx\r\n", "text/htmlx", "", false, false},
        {"Location: /zh/tovek/next\r\nLocation: /second\r\n", "", "/zh/tovek/next", false, false},
        {"Accept-Ranges:\r\n", "", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        http::ResponseHead head;
        ASSERT_TRUE(
            http::ReadResponseHead(std::string("HTTP/1.1 200 OK\r\n") + c.fields + "\r\n", head));
        EXPECT_EQ(head.contentType, c.contentType);
        EXPECT_EQ(head.location, c.location);
        EXPECT_EQ(head.acceptsRanges, c.acceptsRanges);
        EXPECT_EQ(http::IsHtml(head.contentType), c.html);
    }
}

// An answer's header block judged against what was asked: read, then planned.
struct PlanCase {
    const char* label;
    std::string head;  // the header block
    http::Asked asked;
    bool readable = true;
    http::Cause cause = http::Cause::kOk;
    std::int64_t start = 0;
    std::int64_t length = -1;
    std::int64_t limit = -1;
    bool chunked = false;
};

void CheckPlans(const std::vector<PlanCase>& cases) {
    constexpr std::int64_t kNow = 1'800'000'000;  // 2027
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.label);
        http::ResponseHead head;
        ASSERT_EQ(http::ReadResponseHead(c.head, head), c.readable);
        if (!c.readable) {
            continue;
        }
        const BodyPlan plan = http::PlanBody(head, c.asked, kNow);
        EXPECT_EQ(http::CauseName(plan.cause), std::string(http::CauseName(c.cause)));
        if (c.cause == http::Cause::kOk) {
            EXPECT_EQ(plan.start, c.start);
            EXPECT_EQ(plan.length, c.length);
            EXPECT_EQ(plan.limit, c.limit);
            EXPECT_EQ(plan.chunked, c.chunked);
        }
    }
}

TEST(PlanBody, FramingOfAnyLength) {
    using C = http::Cause;
    const http::Asked any;
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    CheckPlans({
        {"length", ok + "Content-Length: 5000\r\n\r\n", any, true, C::kOk, 0, 5000},
        {"lower-case name", ok + "content-length: 7\r\n\r\n", any, true, C::kOk, 0, 7},
        {"leading zeros", ok + "Content-Length:   0012\r\n\r\n", any, true, C::kOk, 0, 12},
        {"zero", ok + "Content-Length: 0\r\n\r\n", any, true, C::kOk, 0, 0},
        {"beyond 32 bits", ok + "Content-Length: 4294967296\r\n\r\n", any, true, C::kOk, 0,
         4294967296},
        {"the same length twice", ok + "Content-Length: 3\r\nContent-Length: 3\r\n\r\n", any, true,
         C::kOk, 0, 3},
        {"two lengths that differ", ok + "Content-Length: 3\r\nContent-Length: 9\r\n\r\n", any,
         true, C::kBadFraming},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n", any, true, C::kOk, 0, 3},
        {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 3\r\n\r\n", any, true, C::kOk, 0, 3},
        {"no length: until close", ok + "Server: x\r\n\r\n", any, true, C::kOk, 0, -1, -1},
        {"blank before colon is not the header", ok + "Content-Length : 3\r\n\r\n", any, true,
         C::kOk, 0, -1, -1},
        {"huge", ok + "Content-Length: 99999999999999999999\r\n\r\n", any, true, C::kBadFraming},
        {"negative", ok + "Content-Length: -5\r\n\r\n", any, true, C::kBadFraming},
        {"plus sign", ok + "Content-Length: +5\r\n\r\n", any, true, C::kBadFraming},
        {"not a number", ok + "Content-Length: abc\r\n\r\n", any, true, C::kBadFraming},
        {"digits then text", ok + "Content-Length: 12abc\r\n\r\n", any, true, C::kBadFraming},
        {"trailing blank", ok + "Content-Length: 12 \r\n\r\n", any, true, C::kBadFraming},
        {"tab before digits", ok + "Content-Length:\t12\r\n\r\n", any, true, C::kBadFraming},
        {"empty value", ok + "Content-Length:\r\n\r\n", any, true, C::kBadFraming},
        {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n", any, true, C::kOk, 0, -1, -1, true},
        {"chunked in another case, empty elements around it",
         ok + "Transfer-Encoding: , CHUNKED ,\r\n\r\n", any, true, C::kOk, 0, -1, -1, true},
        {"chunked with a length", ok + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
         any, true, C::kBadFraming},
        {"chunked with an unreadable length",
         ok + "Content-Length: x\r\nTransfer-Encoding: chunked\r\n\r\n", any, true, C::kBadFraming},
        {"gzip, chunked", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n", any, true,
         C::kBadFraming},
        {"chunked not the last", ok + "Transfer-Encoding: chunked, gzip\r\n\r\n", any, true,
         C::kBadFraming},
        {"chunked twice, in two fields",
         ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", any, true,
         C::kBadFraming},
        {"chunked with a parameter", ok + "Transfer-Encoding: chunked;q=1\r\n\r\n", any, true,
         C::kBadFraming},
        {"chunked in an HTTP/1.0 answer", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         any, true, C::kBadFraming},
        {"an empty Transfer-Encoding", ok + "Transfer-Encoding:\r\n\r\n", any, true,
         C::kBadFraming},
        {"any other transfer coding, even with a length",
         ok + "Content-Length: 5\r\ntransfer-encoding: identity\r\n\r\n", any, true,
         C::kBadFraming},
        {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\n", any, true, C::kStatus},
        {"206 to a request without a range",
         "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-4/5\r\nContent-Length: 5\r\n\r\n", any,
         true, C::kStatus},
        {"2000", "HTTP/1.1 2000 OK\r\nContent-Length: 5\r\n\r\n", any, false},
        {"HTTP/2", "HTTP/2 200 OK\r\nContent-Length: 5\r\n\r\n", any, false},
        {"no status line", "\r\n", any, false},
        {"field instead of status", "Content-Length: 5\r\n\r\n", any, false},
        {"incomplete block", ok + "Content-Length: 5\r\n", any, false},
    });
}

TEST(PlanBody, PinnedSize) {
    using C = http::Cause;
    const http::Asked pinned{1000, 0, "", ""};
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    CheckPlans({
        {"the pinned length", ok + "Content-Length: 1000\r\n\r\n", pinned, true, C::kOk, 0, 1000},
        {"one byte less", ok + "Content-Length: 999\r\n\r\n", pinned, true, C::kSizeMismatch},
        {"one byte more", ok + "Content-Length: 1001\r\n\r\n", pinned, true, C::kSizeMismatch},
        {"until close: cut at the pinned size", ok + "\r\n", pinned, true, C::kOk, 0, -1, 1000},
        {"chunked: held to the pinned size", ok + "Transfer-Encoding: chunked\r\n\r\n", pinned,
         true, C::kOk, 0, -1, 1000, true},
        {"an error page's length is not judged",
         "HTTP/1.1 503 Slow Down\r\nContent-Length: 9\r\n\r\n", pinned, true, C::kStatus},
        // A page where the payload should be, whatever its length: refused before its body.
        {"an HTML page of the pinned length",
         ok + "Content-Type: text/html; charset=utf-8\r\nContent-Length: 1000\r\n\r\n", pinned,
         true, C::kHtmlAnswer},
        {"an HTML page running to the close", ok + "Content-Type: TEXT/HTML\r\n\r\n", pinned, true,
         C::kHtmlAnswer},
        {"an HTML range of the payload",
         "HTTP/1.1 206 Partial Content\r\nContent-Type: text/html\r\n"
         "Content-Range: bytes 400-999/1000\r\n\r\n",
         http::Asked{1000, 400, "\"v1\"", ""}, true, C::kHtmlAnswer},
        {"another type is the server's business",
         ok + "Content-Type: application/x-msdownload\r\nContent-Length: 1000\r\n\r\n", pinned,
         true, C::kOk, 0, 1000},
    });
}

TEST(PlanBody, RunOfBlocks) {
    using C = http::Cause;
    // Bytes [400, 700) of 1000, under no validator; one at the start, [0, 300).
    const http::Asked run{1000, 400, "", "", 700};
    const http::Asked first{1000, 0, "", "", 300};
    const std::string partial = "HTTP/1.1 206 Partial Content\r\n";
    CheckPlans({
        {"that run", partial + "Content-Range: bytes 400-699/1000\r\nContent-Length: 300\r\n\r\n",
         run, true, C::kOk, 400, 300},
        {"the first run", partial + "Content-Range: bytes 0-299/1000\r\n\r\n", first, true, C::kOk,
         0, -1, 300},
        {"under whatever validators the server has",
         partial + "Content-Range: bytes 400-699/1000\r\nETag: \"v9\"\r\n"
                   "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n",
         run, true, C::kOk, 400, -1, 300},
        {"to the end instead", partial + "Content-Range: bytes 400-999/1000\r\n\r\n", run, true,
         C::kRangeMismatch},
        {"the whole file instead", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", run, true,
         C::kRangeMismatch},
        {"length against the run",
         partial + "Content-Range: bytes 400-699/1000\r\nContent-Length: 600\r\n\r\n", run, true,
         C::kBadFraming},
    });
}

TEST(PlanBody, ResumedRequest) {
    using C = http::Cause;
    const std::string etag = "\"v1\"";
    const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
    const http::Asked byTag{1000, 400, etag, ""};
    const http::Asked byDate{1000, 400, date, ""};
    const http::Asked anyLength{-1, 400, etag, ""};
    // By date because the tag held was too long to send: the answer's tag is checked instead.
    const http::Asked byDateTagHeld{1000, 400, date, etag};
    const std::string partial = "HTTP/1.1 206 Partial Content\r\n";
    const std::string range = "Content-Range: bytes 400-999/1000\r\n";
    const std::string tag = "ETag: " + etag + "\r\n";
    CheckPlans({
        {"the rest, same tag", partial + range + tag + "Content-Length: 600\r\n\r\n", byTag, true,
         C::kOk, 400, 600},
        {"the rest, until close", partial + range + tag + "\r\n", byTag, true, C::kOk, 400, -1,
         600},
        {"the rest, no tag to check", partial + range + "Content-Length: 600\r\n\r\n", byTag, true,
         C::kOk, 400, 600},
        {"range unit in capitals", partial + "Content-Range: BYTES 400-999/1000\r\n\r\n", byTag,
         true, C::kOk, 400, -1, 600},
        {"any length asked: the range's own", partial + range + tag + "\r\n", anyLength, true,
         C::kOk, 400, -1, 600},
        {"a 200 instead: from zero", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", byTag, true,
         C::kOk, 0, 1000},
        {"a 200 of another length", "HTTP/1.1 200 OK\r\nContent-Length: 1200\r\n\r\n", byTag, true,
         C::kSizeMismatch},
        {"no Content-Range", partial + tag + "Content-Length: 600\r\n\r\n", byTag, true,
         C::kRangeMismatch},
        {"starts elsewhere", partial + "Content-Range: bytes 300-999/1000\r\n" + tag + "\r\n",
         byTag, true, C::kRangeMismatch},
        {"stops short of the end", partial + "Content-Range: bytes 400-899/1000\r\n" + tag + "\r\n",
         byTag, true, C::kRangeMismatch},
        {"another complete length",
         partial + "Content-Range: bytes 400-1199/1200\r\n" + tag + "\r\n", byTag, true,
         C::kSizeMismatch},
        {"unknown complete length", partial + "Content-Range: bytes 400-999/*\r\n" + tag + "\r\n",
         byTag, true, C::kRangeMismatch},
        {"unsatisfied-range form", partial + "Content-Range: bytes */1000\r\n\r\n", byTag, true,
         C::kRangeMismatch},
        {"another unit", partial + "Content-Range: items 400-999/1000\r\n\r\n", byTag, true,
         C::kRangeMismatch},
        {"length against the range", partial + range + tag + "Content-Length: 500\r\n\r\n", byTag,
         true, C::kBadFraming},
        {"chunked: held to the rest", partial + range + tag + "Transfer-Encoding: chunked\r\n\r\n",
         byTag, true, C::kOk, 400, -1, 600, true},
        {"chunked with a length",
         partial + range + tag + "Transfer-Encoding: chunked\r\nContent-Length: 600\r\n\r\n", byTag,
         true, C::kBadFraming},
        {"another transfer coding", partial + range + tag + "Transfer-Encoding: gzip\r\n\r\n",
         byTag, true, C::kBadFraming},
        {"another tag", partial + range + "ETag: \"v2\"\r\n\r\n", byTag, true,
         C::kValidatorChanged},
        {"the weak form of the tag", partial + range + "ETag: W/\"v1\"\r\n\r\n", byTag, true,
         C::kValidatorChanged},
        {"same date", partial + range + "Last-Modified: " + date + "\r\n\r\n", byDate, true, C::kOk,
         400, -1, 600},
        {"same instant, obsolete form",
         partial + range + "Last-Modified: Sunday, 06-Nov-94 08:49:37 GMT\r\n\r\n", byDate, true,
         C::kOk, 400, -1, 600},
        {"no date to check", partial + range + "\r\n", byDate, true, C::kOk, 400, -1, 600},
        {"a later date", partial + range + "Last-Modified: Sun, 06 Nov 1994 08:49:38 GMT\r\n\r\n",
         byDate, true, C::kValidatorChanged},
        {"an unreadable date", partial + range + "Last-Modified: yesterday\r\n\r\n", byDate, true,
         C::kValidatorChanged},
        {"by date, the tag held and sent back",
         partial + range + tag + "Last-Modified: " + date + "\r\n\r\n", byDateTagHeld, true, C::kOk,
         400, -1, 600},
        {"by date, the same date but another tag",
         partial + range + "ETag: \"v2\"\r\nLast-Modified: " + date + "\r\n\r\n", byDateTagHeld,
         true, C::kValidatorChanged},
        {"by date, no tag to check", partial + range + "Last-Modified: " + date + "\r\n\r\n",
         byDateTagHeld, true, C::kOk, 400, -1, 600},
        {"416", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\n\r\n", byTag,
         true, C::kStatus},
    });
}

}  // namespace
