#include "cache/block_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using cache::BlockMap;
using cache::BlockRun;
using cache::kBlockSize;

TEST(BlockMap, BlocksOfAPayloadEndWithAShorterOne) {
    struct Case {
        std::int64_t size;
        std::size_t count;
        std::int64_t last;  // the last block's length
    };
    const Case cases[] = {
        {1, 1, 1},
        {kBlockSize - 1, 1, kBlockSize - 1},
        {kBlockSize, 1, kBlockSize},
        {kBlockSize + 1, 2, 1},
        {8 * kBlockSize, 8, kBlockSize},
        {std::int64_t{2147483647}, 2048, kBlockSize - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(cache::BlockCount(c.size), c.count);
        EXPECT_EQ(cache::BlockLength(c.count - 1, c.size), c.last);
        EXPECT_EQ(cache::BlockLength(c.count, c.size), 0);
        EXPECT_EQ(cache::BlockAt(c.size - 1), c.count - 1);
    }
    EXPECT_EQ(cache::BlockCount(0), 0u);
}

TEST(BlockMap, MissingRunsJoinTheBlocksInARowAndEndAtTheSize) {
    const std::int64_t size = 5 * kBlockSize + 100;  // six blocks, the last 100 bytes
    BlockMap map(size);
    EXPECT_EQ(map.Missing(), (std::vector<BlockRun>{{0, size}}));
    map.Set(1, true);
    map.Set(4, true);
    EXPECT_EQ(map.Missing(),
              (std::vector<BlockRun>{
                  {0, kBlockSize}, {2 * kBlockSize, 4 * kBlockSize}, {5 * kBlockSize, size}}));
    EXPECT_EQ(map.heldCount(), 2u);
    EXPECT_EQ(map.heldBytes(), 2 * kBlockSize);
    map.Set(5, true);
    map.Set(5, true);  // twice counts once
    EXPECT_EQ(map.heldBytes(), 2 * kBlockSize + 100);
    map.Set(1, false);
    map.Set(9, true);  // past the end: nothing
    EXPECT_EQ(map.heldCount(), 2u);
    EXPECT_EQ(map.Missing(), (std::vector<BlockRun>{{0, 4 * kBlockSize}}));
    for (std::size_t i = 0; i < map.count(); ++i) {
        map.Set(i, true);
    }
    EXPECT_TRUE(map.complete());
    EXPECT_TRUE(map.Missing().empty());
    map.Clear();
    EXPECT_EQ(map.heldBytes(), 0);
    EXPECT_EQ(map.Missing().size(), 1u);
}

}  // namespace
