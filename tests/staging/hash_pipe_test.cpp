#include "staging/hash_pipe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

staging::Sha256Digest Direct(const std::string& bytes) {
    staging::Sha256Hasher hasher;
    hasher.Update(bytes.data(), bytes.size());
    return hasher.Finish().value();
}

TEST(HashPipe, SameDigestAsFeedingTheHasherDirectly) {
    const std::size_t mib = 1u << 20;
    const struct {
        const char* label;
        std::vector<std::size_t> pieces;
    } cases[] = {
        {"nothing", {}},
        {"one byte", {1}},
        {"exactly one block", {mib}},
        {"more than all blocks at once", {5 * mib + 3}},
        {"many small pieces", std::vector<std::size_t>(3000, 1000)},
        {"uneven pieces around the block size", {mib - 1, 2, mib + 1, 7, 3 * mib}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string all;
        staging::HashPipe pipe;
        for (std::size_t size : c.pieces) {
            std::string piece(size, '\0');
            for (std::size_t i = 0; i < size; ++i) {
                piece[i] = static_cast<char>((all.size() + i) * 131 % 251);
            }
            ASSERT_TRUE(pipe.Push(piece.data(), piece.size()));
            all += piece;
        }
        EXPECT_EQ(pipe.Finish(), Direct(all));
    }
}

// A step that fails leaves no digest: Finish must not give one that leaves bytes out. Bytes
// pushed after Finish are such a step (the digest has ended, and its blocks are gone), whether
// or not the pipe's thread had digested bytes before.
TEST(HashPipe, NothingToFinishAfterAFailedStep) {
    const std::size_t mib = 1u << 20;
    const struct {
        const char* label;
        std::size_t before;  // pushed, then finished
        std::size_t after;   // pushed after that
    } cases[] = {
        {"nothing before, one byte after", 0, 1},
        {"blocks digested before, more than every block after", 3 * mib, 5 * mib + 3},
        {"an empty piece after", 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        staging::HashPipe pipe;
        const std::string before(c.before, 'b');
        ASSERT_TRUE(pipe.Push(before.data(), before.size()));
        EXPECT_EQ(pipe.Finish(), Direct(before));
        const std::string after(c.after, 'a');
        EXPECT_FALSE(pipe.Push(after.data(), after.size()));
        EXPECT_EQ(pipe.Finish(), std::nullopt);
    }
}

TEST(HashPipe, EndsCleanlyWithoutAFinish) {
    staging::HashPipe pipe;
    const std::string bytes(3u << 20, 'x');
    EXPECT_TRUE(pipe.Push(bytes.data(), bytes.size()));
}

}  // namespace
