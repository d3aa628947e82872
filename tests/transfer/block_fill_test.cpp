// A payload whose blocks are pinned, across locations: a bad block costs that block alone from
// the next location, a location that gave up partway leaves the next only the rest to send.
#include "transfer/block_fill.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/block_map.h"
#include "fetch_fakes.h"
#include "support/payload_server.h"
#include "transfer/location_fetch.h"

namespace {

using cache::kBlockSize;
using http::Cause;
using testing_support::Ok200;
using testing_support::PayloadServer;
using testing_support::Reply;
using testing_support::Seen;
using testing_support::Status;
using transfer::ByteRange;
using transfer_testing::Body;
using transfer_testing::Budget;
using transfer_testing::FakeEnv;

constexpr std::int64_t kSize = 4 * kBlockSize + 1000;  // five blocks, the last one short
// The pattern shifts by one every 251 bytes, so the same place in two neighbouring blocks differs
// by 81 or 82 (mod 256). A block written at its neighbour's offset therefore fails the compare
// instead of passing by chance.
const std::string kBody = Body(static_cast<std::size_t>(kSize), 5);
constexpr int kTimeoutMs = 2000;

// The staged file in memory with its blocks checked as the installer checks them: a block
// counts once written whole and equal to the payload's; the whole file when every block does.
class MemoryBlocks final : public transfer::ResumableSink, public transfer::BlockStore {
  public:
    // The file has its full size from the start so that WriteAt can replace bytes at any offset
    // within it. map_ must stay declared before written_: members are initialised in declaration
    // order, and written_ takes its length from map_.count().
    MemoryBlocks() : file_(kBody.size(), '\0'), map_(kSize), written_(map_.count(), 0) {}

    // In order, as one connection brings the whole payload.
    bool Seek(std::int64_t offset) override {
        // Going back to zero forgets the held blocks and the partial counts, since the whole
        // payload is coming again. A seek elsewhere only moves the position and keeps what is
        // held.
        if (offset == 0) {
            map_.Clear();
            written_.assign(written_.size(), 0);
        }
        position_ = offset;
        return true;
    }
    bool Write(const char* data, std::size_t len) override {
        // Streamed bytes go through the same block check as ranged ones, so a plain whole-file
        // download also fills the map and reports its bad blocks.
        const bool ok = WriteAt(position_, data, len);
        position_ += static_cast<std::int64_t>(len);
        return ok;
    }
    // The position stands for the size, because file_ has its full length even before a byte has
    // arrived.
    std::int64_t size() const override { return position_; }
    bool Verify() override { return map_.complete() && file_ == kBody; }

    std::int64_t heldBytes() override { return map_.heldBytes(); }
    std::vector<ByteRange> Missing() override {
        std::vector<ByteRange> runs;
        // Ends are exclusive here: a run up to the end of the file stops at 4195304, while the
        // Range header for it asks up to 4195303.
        for (const cache::BlockRun& run : map_.Missing()) {
            runs.push_back({run.start, run.end});
        }
        return runs;
    }
    bool WriteAt(std::int64_t offset, const char* data, std::size_t len) override {
        file_.replace(static_cast<std::size_t>(offset), len, data, len);
        // Splits the write at block borders. 100 bytes at offset 1048526 take two passes: 50 bytes
        // finish block 0, then at moves to 1048576 and the other 50 open block 1.
        for (std::int64_t at = offset; at < offset + static_cast<std::int64_t>(len);) {
            const std::size_t b = cache::BlockAt(at);
            // Without this, a block broken off at 600000 bytes and sent again would reach its full
            // count after only 448576 new bytes, and be compared while its tail was still
            // unwritten.
            if (at == cache::BlockStart(b)) {
                written_[b] = 0;  // taken from its start again
            }
            const std::int64_t end = std::min(offset + static_cast<std::int64_t>(len),
                                              cache::BlockStart(b) + cache::BlockLength(b, kSize));
            written_[b] += end - at;
            if (written_[b] == cache::BlockLength(b, kSize)) {
                const auto start = static_cast<std::size_t>(cache::BlockStart(b));
                const auto n = static_cast<std::size_t>(cache::BlockLength(b, kSize));
                // A block is judged only when its count is full. Good or bad, the count goes back
                // to zero so the block can be filled again, and the start of a bad one is queued
                // for TakeFailed.
                const bool good = file_.compare(start, n, kBody, start, n) == 0;
                map_.Set(b, good);
                written_[b] = 0;
                if (!good) {
                    failed_.push_back(cache::BlockStart(b));
                }
            }
            at = end;
        }
        return true;
    }
    std::vector<std::int64_t> TakeFailed() override {
        std::vector<std::int64_t> failed;
        // The swap leaves failed_ empty, so a bad block is handed out once per failure.
        failed.swap(failed_);
        return failed;
    }

  private:
    std::string file_;
    cache::BlockMap map_;
    // Bytes received per block, not which ones: the count is right only while a block's bytes
    // arrive in order from its start.
    std::vector<std::int64_t> written_;
    std::vector<std::int64_t> failed_;
    std::int64_t position_ = 0;
};

class Lines final : public transfer::AttemptObserver {
  public:
    void Attempted(const transfer::AttemptRecord& r) override {
        lines.push_back(transfer::DescribeAttempt(r));
    }
    void Located(const transfer::LocationRecord& r) override {
        lines.push_back(transfer::DescribeLocation(r));
    }
    void Noted(const std::string& line) override { lines.push_back(line); }
    bool Has(const std::string& text) const {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> lines;
};

// The bytes a closed range "bytes=A-B" asks for, as a 206; the whole as a 200 without one.
Reply Serve(const Seen& seen, const std::string& body) {
    long long first = 0;
    long long last = 0;
    // An open range such as "bytes=5-" gives one number instead of two, so it is answered with the
    // whole as well.
    if (std::sscanf(seen.range.c_str(), "bytes=%lld-%lld", &first, &last) != 2) {
        return {Ok200(body, "Accept-Ranges: bytes\r\n")};
    }
    // Both ends are included, hence the + 1: 2097152-3145727 is 1048576 bytes, exactly one block.
    const std::string part =
        body.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
    return {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
            std::to_string(last) + "/" + std::to_string(body.size()) +
            "\r\nContent-Length: " + std::to_string(part.size()) + "\r\n\r\n" + part};
}

struct Fetched {
    transfer::FetchOutcome outcome;
    std::vector<Seen> main, fallback;
};

Fetched Fetch(PayloadServer& main, PayloadServer& fallback, const std::string& mainAddress,
              const std::string& fallbackAddress, MemoryBlocks& file, Lines& lines) {
    main.Start();
    fallback.Start();
    transfer::LocationOrder order({*transfer::ParseTarget("http://" + mainAddress + "/zh/"),
                                   *transfer::ParseTarget("http://" + fallbackAddress + "/zh/")});
    transfer::PayloadTarget target;
    target.size = kSize;
    target.name = "f";
    // The same object is the block store here and the sink in the call below, so what one location
    // streams decides which blocks the next is asked for.
    target.blocks = &file;
    transfer::TransferRetryPolicy policy;
    FakeEnv env;
    Fetched run;
    run.outcome = transfer::FetchFromLocations(target, "f.bin", order, file, policy, env,
                                               Budget(env, policy.budget), &lines, kTimeoutMs);
    // The request lists are read after both servers have stopped, when no further request can be
    // added.
    main.Stop();
    fallback.Stop();
    run.main = main.seen();
    run.fallback = fallback.seen();
    return run;
}

TEST(BlockFill, OneAlteredByteCostsOneBlockFromTheNextLocation) {
    std::string altered = kBody;
    // Byte 2097229 lies in block 2. Flipping one bit keeps the length, so only the content gives
    // it away.
    altered[static_cast<std::size_t>(2 * kBlockSize + 77)] ^= 0x20;
    PayloadServer main("127.44.31.1");
    PayloadServer fallback("127.44.31.2");
    main.Set("/zh/f.bin", {{Ok200(altered)}});
    fallback.SetResponder("/zh/f.bin", [](const Seen& s, std::size_t) { return Serve(s, kBody); });
    MemoryBlocks file;
    Lines lines;
    const Fetched run = Fetch(main, fallback, "127.44.31.1", "127.44.31.2", file, lines);
    EXPECT_EQ(run.outcome.cause, Cause::kOk) << testing::PrintToString(lines.lines);
    ASSERT_EQ(run.fallback.size(), 1u);
    EXPECT_EQ(run.fallback[0].range, "bytes=2097152-3145727");
    EXPECT_EQ(run.fallback[0].ifRange, "");
    EXPECT_TRUE(lines.Has("block payload=f offset=2097152 location=http://127.44.31.1/zh/ bad"));
    EXPECT_TRUE(lines.Has("outcome=set-aside cause=digest"));
    EXPECT_TRUE(
        lines.Has("attempt payload=f:blocks n=1 route=direct address=127.44.31.2 "
                  "range=2097152-3145727 cause=ok"));
    EXPECT_TRUE(file.Verify());
}

TEST(BlockFill, ALocationThatGaveUpPartwayLeavesTheNextOnlyTheRest) {
    // Closed after 60 %, then never again: the next location is asked from the first block
    // not held.
    const std::size_t cut = static_cast<std::size_t>(kSize * 6 / 10);
    const std::string whole = Ok200(kBody);
    // Only the body is shortened. The headers still announce the full length, so this reads as a
    // broken transfer and not as a smaller file.
    const Reply first{whole.substr(0, whole.find("\r\n\r\n") + 4 + cut)};
    PayloadServer main("127.44.31.3");
    PayloadServer fallback("127.44.31.4");
    main.Set("/zh/f.bin", {first, {Status("404 Not Found")}});
    fallback.SetResponder("/zh/f.bin", [](const Seen& s, std::size_t) { return Serve(s, kBody); });
    MemoryBlocks file;
    Lines lines;
    const Fetched run = Fetch(main, fallback, "127.44.31.3", "127.44.31.4", file, lines);
    EXPECT_EQ(run.outcome.cause, Cause::kOk) << testing::PrintToString(lines.lines);
    ASSERT_EQ(run.fallback.size(), 1u);
    // The division rounds down to the start of block 2, 2097152. The 420030 bytes already received
    // of that block are asked for again, because a partial block is not held.
    const std::int64_t from = static_cast<std::int64_t>(cut) / kBlockSize * kBlockSize;
    EXPECT_EQ(run.fallback[0].range,
              "bytes=" + std::to_string(from) + "-" + std::to_string(kSize - 1));
    EXPECT_TRUE(lines.Has("blocks payload=f missing=" + std::to_string(from) + "-" +
                          std::to_string(kSize)));
    EXPECT_TRUE(file.Verify());
}

TEST(BlockFill, ALocationThatServesNoRangesGivesTheWholeAgain) {
    std::string altered = kBody;
    altered[10] ^= 0x01;
    PayloadServer main("127.44.31.5");
    PayloadServer fallback("127.44.31.6");
    main.Set("/zh/f.bin", {{Ok200(altered)}});
    // Fixed replies take no notice of Range, so the request for block 0 is answered with a 200 and
    // the second reply serves the request that follows.
    fallback.Set("/zh/f.bin", {{Ok200(kBody)}, {Ok200(kBody)}});
    MemoryBlocks file;
    Lines lines;
    const Fetched run = Fetch(main, fallback, "127.44.31.5", "127.44.31.6", file, lines);
    EXPECT_EQ(run.outcome.cause, Cause::kOk) << testing::PrintToString(lines.lines);
    ASSERT_EQ(run.fallback.size(), 2u);
    EXPECT_EQ(run.fallback[0].range, "bytes=0-1048575");
    // The second request drops the range and takes the whole payload, although only block 0 was
    // bad.
    EXPECT_EQ(run.fallback[1].range, "");
    EXPECT_TRUE(file.Verify());
}

}  // namespace
