#include "transfer/split_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using transfer::ByteRange;
using transfer::InitialRanges;
using transfer::kSplit;
using transfer::RunningRange;
using transfer::SplitPolicy;
using transfer::TakeOver;

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kKiB = 1 << 10;

std::string Text(const std::vector<ByteRange>& ranges) {
    std::string out;
    for (const ByteRange& r : ranges) {
        out += '[';
        out += std::to_string(r.start);
        out += ',';
        out += std::to_string(r.end);
        out += ')';
    }
    return out;
}

// Each range follows the last with no gap or overlap, from 0 to `size`.
void ExpectCovers(const std::vector<ByteRange>& ranges, std::int64_t size) {
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front().start, 0);
    EXPECT_EQ(ranges.back().end, size);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_LE(ranges[i].start, ranges[i].end) << i;
        if (i > 0) {
            EXPECT_EQ(ranges[i].start, ranges[i - 1].end) << i;
        }
    }
}

SplitPolicy With(int maxRanges, std::int64_t threshold, std::int64_t smallestRange,
                 std::int64_t block = kSplit.block) {
    SplitPolicy policy;
    policy.maxRanges = maxRanges;
    policy.threshold = threshold;
    policy.smallestRange = smallestRange;
    policy.block = block;
    return policy;
}

TEST(SplitPolicy, TheDefaults) {
    EXPECT_EQ(kSplit.threshold, 16 * kMiB);
    EXPECT_EQ(kSplit.maxRanges, 4);
    EXPECT_EQ(kSplit.smallestRange, 4 * kMiB);
    EXPECT_EQ(kSplit.maxConnectionsPerHost, 6);
    EXPECT_EQ(kSplit.block, 1 * kMiB);
    EXPECT_EQ(kSplit.rangeFruitlessAttempts, 1);
}

TEST(SplitPolicy, InitialRanges) {
    struct Row {
        const char* label;
        SplitPolicy policy;
        std::int64_t size;
        int connectionsFree;
        std::vector<ByteRange> ranges;
    };
    const std::int64_t big = 100 * kMiB + 3;
    const std::int64_t quarter = big / 4;  // 25 MiB, the 3 left over go to the last
    const Row rows[] = {
        {"empty", kSplit, 0, 6, {{0, 0}}},
        {"below the threshold", kSplit, 1 * kMiB, 6, {{0, 1 * kMiB}}},
        {"at the threshold", kSplit, 16 * kMiB, 6, {{0, 16 * kMiB}}},
        {"a byte above the threshold",
         kSplit,
         16 * kMiB + 1,
         6,
         {{0, 4 * kMiB}, {4 * kMiB, 8 * kMiB}, {8 * kMiB, 12 * kMiB}, {12 * kMiB, 16 * kMiB + 1}}},
        {"no connection free", kSplit, big, 0, {{0, big}}},
        {"one connection free", kSplit, big, 1, {{0, big}}},
        // Half of it is 50 MiB and a byte: the second range starts at the block below.
        {"two connections free", kSplit, big, 2, {{0, 50 * kMiB}, {50 * kMiB, big}}},
        {"six connections free: maxRanges",
         kSplit,
         big,
         6,
         {{0, quarter}, {quarter, 2 * quarter}, {2 * quarter, 3 * quarter}, {3 * quarter, big}}},
        // Thirds start at 6.67 and 13.33 MiB: each at the block boundary below.
        {"starts rounded down to blocks, the remainder on the last",
         kSplit,
         20 * kMiB + 2,
         3,
         {{0, 6 * kMiB}, {6 * kMiB, 13 * kMiB}, {13 * kMiB, 20 * kMiB + 2}}},
        // 10 MiB over a threshold of 8 holds only two ranges of 4 MiB or more.
        {"fewer than maxRanges for smallestRange",
         With(4, 8 * kMiB, 4 * kMiB),
         10 * kMiB,
         6,
         {{0, 5 * kMiB}, {5 * kMiB, 10 * kMiB}}},
        // A byte short of five ranges of 4 MiB: four, the later ones starting a block lower.
        {"fewer than maxRanges for smallestRange, up to the byte",
         With(8, 16 * kMiB, 4 * kMiB),
         20 * kMiB - 1,
         6,
         {{0, 4 * kMiB}, {4 * kMiB, 9 * kMiB}, {9 * kMiB, 14 * kMiB}, {14 * kMiB, 20 * kMiB - 1}}},
        // 3 MiB and a byte is 4 blocks: 40 MiB holds ten such, four are asked for.
        {"smallestRange counts in whole blocks",
         With(4, 16 * kMiB, 3 * kMiB + 1),
         40 * kMiB,
         6,
         {{0, 10 * kMiB}, {10 * kMiB, 20 * kMiB}, {20 * kMiB, 30 * kMiB}, {30 * kMiB, 40 * kMiB}}},
        {"blocks of 64 KiB",
         With(4, 256 * kKiB, 64 * kKiB, 64 * kKiB),
         1300000,
         6,
         {{0, 256 * kKiB},
          {256 * kKiB, 576 * kKiB},
          {576 * kKiB, 896 * kKiB},
          {896 * kKiB, 1300000}}},
        {"fewer free than maxRanges", With(8, 16 * kMiB, 4 * kMiB), 40 * kMiB, 5,
         [] {
             std::vector<ByteRange> fifths;
             for (std::int64_t i = 0; i < 5; ++i) {
                 fifths.push_back({i * 8 * kMiB, (i + 1) * 8 * kMiB});
             }
             return fifths;
         }()},
        {"a policy that allows no range still gives one",
         With(0, 16 * kMiB, 4 * kMiB),
         big,
         6,
         {{0, big}}},
        {"smallestRange above the size still gives one",
         With(4, 1 * kMiB, 64 * kMiB),
         big,
         6,
         {{0, big}}},
        {"a negative size has none", kSplit, -1, 6, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const std::vector<ByteRange> ranges = InitialRanges(r.size, r.policy, r.connectionsFree);
        EXPECT_EQ(Text(ranges), Text(r.ranges));
        if (r.size >= 0) {
            ExpectCovers(ranges, r.size);
        }
    }
}

// Over many sizes and free connections: [0, size) covered exactly, and once split, at most
// maxRanges and as many as free, none below smallestRange, each starting on a block boundary,
// their lengths no more than a block apart but for the last.
TEST(SplitPolicy, InitialRangesCoverThePayloadAndKeepTheirBounds) {
    const std::int64_t sizes[] = {0,
                                  1,
                                  16 * kMiB - 1,
                                  16 * kMiB,
                                  16 * kMiB + 1,
                                  19 * kMiB + 7,
                                  20 * kMiB - 1,
                                  64 * kMiB + 12345,
                                  (std::int64_t{5} << 30) + 3};
    for (const std::int64_t size : sizes) {
        for (int free = 0; free <= 8; ++free) {
            SCOPED_TRACE(testing::Message() << "size " << size << " free " << free);
            const std::vector<ByteRange> ranges = InitialRanges(size, kSplit, free);
            ExpectCovers(ranges, size);
            if (size <= kSplit.threshold || free < 2) {
                EXPECT_EQ(ranges.size(), 1u);
                continue;
            }
            EXPECT_LE(ranges.size(), static_cast<std::size_t>(kSplit.maxRanges));
            EXPECT_LE(ranges.size(), static_cast<std::size_t>(free));
            EXPECT_GE(ranges.size(), 2u);
            for (const ByteRange& r : ranges) {
                EXPECT_GE(r.end - r.start, kSplit.smallestRange);
                EXPECT_EQ(r.start % kSplit.block, 0);
                if (r.end != size) {
                    EXPECT_LE(std::abs(r.end - r.start - (ranges[0].end - ranges[0].start)),
                              kSplit.block);
                }
            }
        }
    }
}

TEST(SplitPolicy, TakeOver) {
    struct Row {
        const char* label;
        SplitPolicy policy;
        std::vector<RunningRange> running;
        std::optional<std::pair<std::size_t, std::int64_t>> taken;
    };
    const std::int64_t base = 40 * kMiB;  // aligned
    const Row rows[] = {
        {"nothing running", kSplit, {}, std::nullopt},
        {"exactly twice smallestRange, aligned",
         kSplit,
         {{base, base + 8 * kMiB}},
         std::pair<std::size_t, std::int64_t>{0, base + 4 * kMiB}},
        {"a byte short of twice smallestRange",
         kSplit,
         {{base, base + 8 * kMiB - 1}},
         std::nullopt},
        {"none has enough left",
         kSplit,
         {{0, 7 * kMiB}, {10 * kMiB, 17 * kMiB + 1}, {20 * kMiB, 20 * kMiB}},
         std::nullopt},
        {"the most left",
         kSplit,
         {{0, 10 * kMiB}, {12 * kMiB, 40 * kMiB}, {40 * kMiB, 60 * kMiB}},
         std::pair<std::size_t, std::int64_t>{1, 26 * kMiB}},
        // 15 MiB left: the middle, 52.5 MiB, is as near to 52 as to 53.
        {"the most left, not the longest range; a tie goes to the lower boundary",
         kSplit,
         {{39 * kMiB, 40 * kMiB}, {45 * kMiB, 60 * kMiB}},
         std::pair<std::size_t, std::int64_t>{1, 52 * kMiB}},
        {"equals: the lowest index",
         kSplit,
         {{0, 5 * kMiB}, {10 * kMiB, 30 * kMiB}, {30 * kMiB, 50 * kMiB}},
         std::pair<std::size_t, std::int64_t>{1, 20 * kMiB}},
        {"finished ranges are passed over",
         kSplit,
         {{10 * kMiB, 10 * kMiB}, {20 * kMiB, 30 * kMiB}},
         std::pair<std::size_t, std::int64_t>{1, 25 * kMiB}},
        // The middle, 5.5 MiB and a byte, is nearer 6 MiB than 5.
        {"the boundary nearest the middle, above it",
         kSplit,
         {{kMiB + 1, kMiB + 1 + 9 * kMiB}},
         std::pair<std::size_t, std::int64_t>{0, 6 * kMiB}},
        {"the boundary nearest the middle, below it",
         kSplit,
         {{kMiB - 3, 10 * kMiB - 1}},
         std::pair<std::size_t, std::int64_t>{0, 5 * kMiB}},
        {"a middle on the boundary stays",
         kSplit,
         {{base - 2, base + 8 * kMiB + 2}},
         std::pair<std::size_t, std::int64_t>{0, base + 4 * kMiB}},
        // 8 MiB and 2 left from a byte past a boundary: every boundary inside leaves one part
        // short of 4 MiB.
        {"no boundary far enough inside: no take-over",
         kSplit,
         {{base + 1, base + 1 + 8 * kMiB + 2}},
         std::nullopt},
        {"no boundary far enough inside the largest: the next one taken",
         kSplit,
         {{base + 1, base + 1 + 8 * kMiB + 2}, {0, 8 * kMiB}},
         std::pair<std::size_t, std::int64_t>{1, 4 * kMiB}},
        {"blocks of 64 KiB",
         With(4, 16 * kMiB, 4 * kMiB, 64 * kKiB),
         {{kMiB + 1, kMiB + 1 + 9 * kMiB}},
         std::pair<std::size_t, std::int64_t>{0, 5 * kMiB + 512 * kKiB}},
        {"a range smaller than a block has no boundary inside",
         With(4, 16 * kMiB, 1000),
         {{65000, 67000}},
         std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(TakeOver(r.running, r.policy), r.taken);
    }
}

// Over many positions past a boundary and remainders: a split lies inside the range on a block
// boundary, both parts keep at least smallestRange, and there is one whenever a block more than
// twice smallestRange is left.
TEST(SplitPolicy, TakeOverSplitsInsideTheRangeOnABoundary) {
    for (std::int64_t past = 0; past < 2 * kSplit.block; past += 40961) {
        for (std::int64_t left = 2 * kSplit.smallestRange; left < 3 * kSplit.smallestRange;
             left += 65521) {
            const RunningRange r{7 * kMiB + past, 7 * kMiB + past + left};
            SCOPED_TRACE(testing::Message() << "past " << past << " left " << left);
            const auto taken = TakeOver(std::span(&r, 1), kSplit);
            if (left >= 2 * kSplit.smallestRange + kSplit.block) {
                EXPECT_TRUE(taken);
            }
            if (!taken) {
                continue;
            }
            const std::int64_t split = taken->second;
            EXPECT_EQ(split % kSplit.block, 0);
            EXPECT_GE(split - r.position, kSplit.smallestRange);
            EXPECT_GE(r.end - split, kSplit.smallestRange);
            EXPECT_LE(std::abs(split - (r.position + left / 2)), kSplit.block / 2);
        }
    }
}

}  // namespace
