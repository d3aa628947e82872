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

struct PlanCase {
    const char* label;
    std::string head;
    BodyPlan::Kind kind;
    std::int32_t length;
};

TEST(PlanBody, Table) {
    using K = BodyPlan::Kind;
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::vector<PlanCase> cases = {
        {"length", ok + "Content-Length: 5000\r\n\r\n", K::kContentLength, 5000},
        {"lower-case name", ok + "content-length: 7\r\n\r\n", K::kContentLength, 7},
        {"leading zeros", ok + "Content-Length:   0012\r\n\r\n", K::kContentLength, 12},
        {"largest", ok + "Content-Length: 2147483647\r\n\r\n", K::kContentLength, 2147483647},
        {"first of two wins", ok + "Content-Length: 3\r\nContent-Length: 9\r\n\r\n",
         K::kContentLength, 3},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n", K::kContentLength, 3},
        {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 3\r\n\r\n", K::kContentLength, 3},
        {"no length: until close", ok + "Server: x\r\n\r\n", K::kUntilClose, 0},
        {"blank before colon is not the header", ok + "Content-Length : 3\r\n\r\n", K::kUntilClose,
         0},
        {"zero", ok + "Content-Length: 0\r\n\r\n", K::kRefuse, 0},
        {"too large", ok + "Content-Length: 2147483648\r\n\r\n", K::kRefuse, 0},
        {"huge", ok + "Content-Length: 99999999999999999999\r\n\r\n", K::kRefuse, 0},
        {"negative", ok + "Content-Length: -5\r\n\r\n", K::kRefuse, 0},
        {"plus sign", ok + "Content-Length: +5\r\n\r\n", K::kRefuse, 0},
        {"not a number", ok + "Content-Length: abc\r\n\r\n", K::kRefuse, 0},
        {"digits then text", ok + "Content-Length: 12abc\r\n\r\n", K::kRefuse, 0},
        {"trailing blank", ok + "Content-Length: 12 \r\n\r\n", K::kRefuse, 0},
        {"tab before digits", ok + "Content-Length:\t12\r\n\r\n", K::kRefuse, 0},
        {"empty value", ok + "Content-Length:\r\n\r\n", K::kRefuse, 0},
        {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n", K::kRefuse, 0},
        {"any transfer coding, even with a length",
         ok + "Content-Length: 5\r\ntransfer-encoding: identity\r\n\r\n", K::kRefuse, 0},
        {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\n", K::kRefuse, 0},
        {"206", "HTTP/1.1 206 Partial\r\nContent-Length: 5\r\n\r\n", K::kRefuse, 0},
        {"2000", "HTTP/1.1 2000 OK\r\nContent-Length: 5\r\n\r\n", K::kRefuse, 0},
        {"HTTP/2", "HTTP/2 200 OK\r\nContent-Length: 5\r\n\r\n", K::kRefuse, 0},
        {"no status line", "\r\n", K::kRefuse, 0},
        {"field instead of status", "Content-Length: 5\r\n\r\n", K::kRefuse, 0},
        {"incomplete block", ok + "Content-Length: 5\r\n", K::kRefuse, 0},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.label);
        const BodyPlan plan = http::PlanBody(c.head);
        EXPECT_EQ(plan.kind, c.kind);
        if (c.kind == K::kContentLength) {
            EXPECT_EQ(plan.length, c.length);
        }
    }
}

}  // namespace
