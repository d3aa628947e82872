// A payload whose blocks are pinned: each block checked as it completes, whatever the order of
// the pieces, a bad one forgotten and noted, the whole digest over the verified blocks.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cache/block_map.h"
#include "piece_bytes.h"
#include "staging/block_digest.h"
#include "staging/staged_file.h"
#include "support/temp_dir.h"

namespace {

using cache::kBlockSize;
using staging::BlockDigest;
using staging::Sha256Digest;
using staging::StagedFile;

constexpr std::int64_t kSize = 5 * kBlockSize + 777;  // six blocks, the last one short

using staging_test::Bytes;
using staging_test::DigestOf;
using staging_test::Piece;

std::vector<Sha256Digest> Pins(const std::string& bytes) {
    std::vector<Sha256Digest> pins;
    for (std::size_t i = 0; i < cache::BlockCount(static_cast<std::int64_t>(bytes.size())); ++i) {
        // substr keeps to the end: the last block is the short one.
        pins.push_back(DigestOf(std::string_view(bytes).substr(
            static_cast<std::size_t>(cache::BlockStart(i)), static_cast<std::size_t>(kBlockSize))));
    }
    return pins;
}

// [from, to) in pieces of `len`, the last one shorter.
std::vector<Piece> Even(std::int64_t from, std::int64_t to, std::int64_t len) {
    std::vector<Piece> pieces;
    for (std::int64_t at = from; at < to; at += len) {
        pieces.push_back({at, std::min(len, to - at)});
    }
    return pieces;
}

class BlockDigestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        staged_ = StagedFile::Create(dir_.path().wstring(), L"tovek_data.bin");
        ASSERT_TRUE(staged_.valid());
    }
    // Writes the piece of `bytes` through the staged file and tells the digest.
    bool Put(BlockDigest& digest, const std::string& bytes, const Piece& p) {
        const char* at = bytes.data() + p.offset;
        const auto len = static_cast<std::size_t>(p.len);
        return staged_.WriteAt(p.offset, at, len, kSize) && digest.Wrote(p.offset, at, len);
    }

    testing_support::TempDir dir_;
    StagedFile staged_;
    const std::string bytes_ = Bytes(kSize, 7);
    const std::vector<Sha256Digest> pins_ = Pins(bytes_);
};

TEST_F(BlockDigestTest, EveryOrderOfPiecesEndsWithTheWholeDigest) {
    std::mt19937 random(11);
    struct Row {
        const char* label;
        std::vector<Piece> pieces;
    };
    std::vector<Row> rows;
    rows.push_back({"whole", {{0, kSize}}});
    rows.push_back({"in order, pieces across blocks", Even(0, kSize, 300000)});
    // Each block in order from its start, the blocks in reverse: every block's hasher sees
    // its bytes in order, and the whole digest reads the later ones back.
    rows.push_back({"blocks in reverse", {}});
    for (std::size_t i = cache::BlockCount(kSize); i-- > 0;) {
        for (const Piece& p : Even(cache::BlockStart(i),
                                   cache::BlockStart(i) + cache::BlockLength(i, kSize), 65536)) {
            rows.back().pieces.push_back(p);
        }
    }
    // Within a block out of order: checked by reading it back once written whole.
    rows.push_back({"pieces shuffled", Even(0, kSize, 100000)});
    std::shuffle(rows.back().pieces.begin(), rows.back().pieces.end(), random);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        SetUp();
        BlockDigest digest(staged_.handle(), kSize, pins_);
        for (const Piece& p : r.pieces) {
            ASSERT_TRUE(Put(digest, bytes_, p)) << p.offset;
        }
        EXPECT_TRUE(digest.Held().complete());
        EXPECT_TRUE(digest.TakeFailed().empty());
        EXPECT_EQ(digest.Finish(), DigestOf(bytes_));
    }
}

TEST_F(BlockDigestTest, ABadBlockIsForgottenAloneAndTheRestKept) {
    BlockDigest digest(staged_.handle(), kSize, pins_);
    std::string altered = bytes_;
    altered[static_cast<std::size_t>(2 * kBlockSize + 4321)] ^= 0x01;
    for (const Piece& p : Even(0, kSize, 200000)) {
        ASSERT_TRUE(Put(digest, altered, p));
    }
    EXPECT_EQ(digest.TakeFailed(), std::vector<std::int64_t>{2 * kBlockSize});
    EXPECT_EQ(digest.failedCount(), 1u);
    EXPECT_EQ(digest.Held().Missing(),
              (std::vector<cache::BlockRun>{{2 * kBlockSize, 3 * kBlockSize}}));
    EXPECT_EQ(digest.heldBytes(), kSize - kBlockSize);
    EXPECT_FALSE(digest.Finish());
    // The block alone, right this time: the whole file counts.
    ASSERT_TRUE(Put(digest, bytes_, {2 * kBlockSize, kBlockSize}));
    EXPECT_EQ(digest.Finish(), DigestOf(bytes_));
    digest.Reset();
    EXPECT_EQ(digest.heldBytes(), 0);
    EXPECT_FALSE(digest.Finish());
}

TEST_F(BlockDigestTest, WritersAtOnceEachOnBlocksOfTheirOwn) {
    BlockDigest digest(staged_.handle(), kSize, pins_);
    // Three writers, each on two blocks in order, in pieces of their own sizes.
    std::vector<std::thread> writers;
    bool ok[3] = {};
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            const std::int64_t from = cache::BlockStart(static_cast<std::size_t>(2 * w));
            const std::int64_t to = std::min(kSize, from + 2 * kBlockSize);
            ok[w] = true;
            for (const Piece& p : Even(from, to, 40000 + 1000 * w)) {
                ok[w] = ok[w] && Put(digest, bytes_, p);
            }
        });
    }
    for (std::thread& t : writers) {
        t.join();
    }
    EXPECT_TRUE(ok[0] && ok[1] && ok[2]);
    EXPECT_EQ(digest.Finish(), DigestOf(bytes_));
}

TEST_F(BlockDigestTest, InOrderWritesOfTheStagedFileFeedItThroughTheDigestThread) {
    BlockDigest digest(staged_.handle(), kSize, pins_);
    staged_.CheckBlocks(&digest);
    std::string altered = bytes_;
    altered[static_cast<std::size_t>(kSize - 1)] ^= 0x80;  // the last, short block
    for (const Piece& p : Even(0, kSize, 123456)) {
        ASSERT_TRUE(staged_.Write(altered.data() + p.offset, static_cast<std::size_t>(p.len)));
    }
    EXPECT_FALSE(staged_.FinishDigest());
    EXPECT_EQ(digest.TakeFailed(), std::vector<std::int64_t>{5 * kBlockSize});
    ASSERT_TRUE(Put(digest, bytes_, {5 * kBlockSize, 777}));
    EXPECT_EQ(digest.Finish(), DigestOf(bytes_));
    // From zero again: every block forgotten with the file.
    ASSERT_TRUE(staged_.Seek(0));
    EXPECT_EQ(digest.heldBytes(), 0);
    staged_.CheckBlocks(nullptr);
}

}  // namespace
