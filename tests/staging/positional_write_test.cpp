// A staged file written in pieces at any offset, by several threads at once, and the digest of
// its contiguous start taken as the pieces join up.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "piece_bytes.h"
#include "staging/prefix_digest.h"
#include "staging/staged_file.h"
#include "support/temp_dir.h"
#include "win32/file_write.h"
#include "win32/scoped_win.h"

namespace {

namespace fs = std::filesystem;
using staging::PrefixDigest;
using staging::StagedFile;
using testing_support::TempDir;
using win::UniqueHandle;

constexpr std::int64_t kKiB = 1 << 10;
constexpr std::int64_t kMiB = 1 << 20;

using staging_test::Bytes;
using staging_test::DigestOf;
using staging_test::Piece;

// Every byte of the open file behind `file`, read through a handle of its own.
std::string Contents(HANDLE file) {
    const UniqueHandle reader(
        ReOpenFile(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
    std::string bytes;
    if (!reader.valid()) {
        return "<cannot read>";
    }
    char block[64 * 1024];
    DWORD got = 0;
    while (ReadFile(reader.get(), block, sizeof block, &got, nullptr) && got > 0) {
        bytes.append(block, got);
    }
    return bytes;
}

std::int64_t SizeOf(HANDLE file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

// [0, size) in pieces of `len`, the last one shorter.
std::vector<Piece> Even(std::int64_t size, std::int64_t len) {
    std::vector<Piece> pieces;
    for (std::int64_t at = 0; at < size; at += len) {
        pieces.push_back({at, std::min(len, size - at)});
    }
    return pieces;
}

// [from, to) in pieces of 1 byte to `most` bytes, drawn.
std::vector<Piece> Drawn(std::int64_t from, std::int64_t to, std::int64_t most,
                         std::mt19937& random) {
    std::vector<Piece> pieces;
    std::uniform_int_distribution<std::int64_t> len(1, most);
    for (std::int64_t at = from; at < to;) {
        const std::int64_t n = std::min(len(random), to - at);
        pieces.push_back({at, n});
        at += n;
    }
    return pieces;
}

class PositionalWriteTest : public ::testing::Test {
  protected:
    StagedFile Staged() { return StagedFile::Create(dir_.path().wstring(), L"tovek_data.bin"); }

    // Writes the piece of `bytes` through the staged file and tells the digest.
    static bool Put(StagedFile& staged, PrefixDigest& digest, const std::string& bytes,
                    const Piece& p) {
        const std::int64_t size = static_cast<std::int64_t>(bytes.size());
        const char* at = bytes.data() + p.offset;
        const auto len = static_cast<std::size_t>(p.len);
        return staged.WriteAt(p.offset, at, len, size) && digest.Wrote(p.offset, at, len);
    }

    TempDir dir_;
};

TEST_F(PositionalWriteTest, ThePrefixGrowsAsPiecesJoinUp) {
    struct Step {
        std::int64_t offset;
        std::int64_t len;
        std::int64_t prefixAfter;
    };
    struct Row {
        const char* label;
        std::vector<Step> steps;
    };
    const Row rows[] = {
        {"in order", {{0, 4000, 4000}, {4000, 4000, 8000}, {8000, 2000, 10000}}},
        {"a gap, then filled", {{4000, 3000, 0}, {7000, 3000, 0}, {0, 4000, 10000}}},
        {"in reverse", {{7500, 2500, 0}, {5000, 2500, 0}, {2500, 2500, 0}, {0, 2500, 10000}}},
        {"runs apart, then bridged",
         {{2000, 1000, 0},
          {6000, 1000, 0},
          {0, 1000, 1000},
          {1000, 1000, 3000},
          {3000, 3000, 7000},
          {7000, 3000, 10000}}},
        {"a piece reaching back into the prefix", {{0, 5000, 5000}, {4000, 6000, 10000}}},
        {"the same bytes written again",
         {{5000, 3000, 0},
          {6000, 3000, 0},
          {0, 2000, 2000},
          {0, 2000, 2000},
          {1000, 4500, 9000},
          {8500, 500, 9000},
          {9000, 1000, 10000},
          {0, 10000, 10000}}},
        {"empty pieces", {{3000, 0, 0}, {0, 0, 0}, {0, 10000, 10000}, {10000, 0, 10000}}},
    };
    const std::string bytes = Bytes(10000, 1);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        StagedFile staged = Staged();
        ASSERT_TRUE(staged.valid());
        PrefixDigest digest(staged.handle(), 10000);
        for (const Step& s : r.steps) {
            SCOPED_TRACE(testing::Message() << "[" << s.offset << ", +" << s.len << ")");
            EXPECT_TRUE(Put(staged, digest, bytes, {s.offset, s.len}));
            EXPECT_EQ(digest.prefix(), s.prefixAfter);
        }
        EXPECT_EQ(digest.Finish(), DigestOf(bytes));
        EXPECT_EQ(Contents(staged.handle()), bytes);
    }
}

// Larger than the blocks the digest reads back in, and no multiple of them.
TEST_F(PositionalWriteTest, TheDigestOfPiecesInAnyOrderIsTheWholeFiles) {
    const std::int64_t size = 3 * kMiB + 12345;
    const std::string bytes = Bytes(size, 2);
    std::mt19937 random(3);
    struct Row {
        const char* label;
        std::vector<Piece> pieces;
    };
    std::vector<Row> rows;
    rows.push_back({"whole", {{0, size}}});
    rows.push_back({"in order", Even(size, 64 * kKiB)});
    rows.push_back({"in reverse", Even(size, 64 * kKiB)});
    std::reverse(rows.back().pieces.begin(), rows.back().pieces.end());
    rows.push_back({"out of order", Even(size, 64 * kKiB)});
    std::shuffle(rows.back().pieces.begin(), rows.back().pieces.end(), random);
    rows.push_back({"drawn sizes out of order", Drawn(0, size, 300 * kKiB, random)});
    std::shuffle(rows.back().pieces.begin(), rows.back().pieces.end(), random);
    // Every byte once, then spans of them again, overlapping each other, in any order.
    rows.push_back({"overlapping rewrites", Drawn(0, size, 700 * kKiB, random)});
    for (int i = 0; i < 40; ++i) {
        std::uniform_int_distribution<std::int64_t> start(0, size - 1);
        const std::int64_t at = start(random);
        std::uniform_int_distribution<std::int64_t> len(1, std::min(size - at, 2 * kMiB));
        rows.back().pieces.push_back({at, len(random)});
    }
    std::shuffle(rows.back().pieces.begin(), rows.back().pieces.end(), random);

    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        StagedFile staged = Staged();
        ASSERT_TRUE(staged.valid());
        PrefixDigest digest(staged.handle(), size);
        for (const Piece& p : r.pieces) {
            ASSERT_TRUE(Put(staged, digest, bytes, p)) << p.offset << " +" << p.len;
        }
        EXPECT_EQ(digest.prefix(), size);
        EXPECT_EQ(digest.Finish(), DigestOf(bytes));
        EXPECT_EQ(Contents(staged.handle()), bytes);
    }
}

// Four writers at once, as the ranges of one payload are fetched, over one staged file and
// one digest; each round starts the file and the digest again.
TEST_F(PositionalWriteTest, FourThreadsAtOnceWithDrawnPieceSizes) {
    const std::int64_t size = 8 * kMiB + 5;
    const std::string bytes = Bytes(size, 4);
    enum class Deal { kQuarters, kQuartersBackwards, kShuffled, kOverlapping };
    const struct {
        const char* label;
        Deal deal;
    } rows[] = {
        {"each its quarter in order", Deal::kQuarters},
        {"each its quarter backwards", Deal::kQuartersBackwards},
        {"pieces of the whole dealt out shuffled", Deal::kShuffled},
        // Spans written twice, by two threads at about the same time.
        {"overlapping pieces dealt out shuffled", Deal::kOverlapping},
    };
    StagedFile staged = Staged();
    ASSERT_TRUE(staged.valid());
    PrefixDigest digest(staged.handle(), size);
    unsigned seed = 10;
    for (const auto& r : rows) {
        for (int round = 0; round < 3; ++round, ++seed) {
            SCOPED_TRACE(testing::Message() << r.label << ", seed " << seed);
            ASSERT_TRUE(staged.Seek(0));
            digest.Reset();
            std::mt19937 random(seed);
            std::array<std::vector<Piece>, 4> dealt;
            if (r.deal == Deal::kShuffled || r.deal == Deal::kOverlapping) {
                std::vector<Piece> all = Drawn(0, size, 256 * kKiB, random);
                if (r.deal == Deal::kOverlapping) {
                    const std::vector<Piece> again = Drawn(0, size, 256 * kKiB, random);
                    all.insert(all.end(), again.begin(), again.end());
                }
                std::shuffle(all.begin(), all.end(), random);
                for (std::size_t i = 0; i < all.size(); ++i) {
                    dealt[i % 4].push_back(all[i]);
                }
            } else {
                for (std::int64_t q = 0; q < 4; ++q) {
                    std::vector<Piece>& mine = dealt[static_cast<std::size_t>(q)];
                    mine = Drawn(size * q / 4, size * (q + 1) / 4, 256 * kKiB, random);
                    if (r.deal == Deal::kQuartersBackwards) {
                        std::reverse(mine.begin(), mine.end());
                    }
                }
            }
            const UniqueHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            ASSERT_TRUE(gate.valid());
            std::array<bool, 4> started{};
            std::array<bool, 4> ok{};
            std::vector<std::thread> writers;
            for (std::size_t t = 0; t < 4; ++t) {
                writers.emplace_back([&, t] {
                    started[t] = WaitForSingleObject(gate.get(), 10000) == WAIT_OBJECT_0;
                    ok[t] = true;
                    for (const Piece& p : dealt[t]) {
                        ok[t] = ok[t] && Put(staged, digest, bytes, p);
                    }
                });
            }
            SetEvent(gate.get());
            for (std::thread& w : writers) {
                w.join();
            }
            for (std::size_t t = 0; t < 4; ++t) {
                EXPECT_TRUE(started[t]) << t;
                EXPECT_TRUE(ok[t]) << t;
            }
            EXPECT_EQ(digest.prefix(), size);
            EXPECT_EQ(digest.Finish(), DigestOf(bytes));
            EXPECT_TRUE(Contents(staged.handle()) == bytes);
        }
    }
}

TEST_F(PositionalWriteTest, AReadThatFailsMakesTheDigestUnusableUntilReset) {
    // A handle that may write but not read: the bytes noted cannot be read back.
    const fs::path path = dir_.path() / L"write_only.bin";
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid());
    const std::string bytes = Bytes(5000, 5);
    ASSERT_TRUE(win::WriteAllAt(file.get(), 0, bytes.data(), bytes.size()));
    PrefixDigest digest(file.get(), 5000);
    EXPECT_TRUE(digest.Wrote(1000, bytes.data() + 1000, 4000));  // noted, nothing read yet
    EXPECT_FALSE(digest.Wrote(0, bytes.data(), 1000));           // reaches it: read back
    EXPECT_EQ(digest.prefix(), 1000);
    EXPECT_FALSE(digest.Wrote(1000, bytes.data() + 1000, 4000));
    EXPECT_FALSE(digest.Finish());

    // Again from zero, in order: nothing to read back.
    digest.Reset();
    EXPECT_EQ(digest.prefix(), 0);
    EXPECT_TRUE(digest.Wrote(0, bytes.data(), 2500));
    EXPECT_TRUE(digest.Wrote(2500, bytes.data() + 2500, 2500));
    EXPECT_EQ(digest.Finish(), DigestOf(bytes));
}

TEST_F(PositionalWriteTest, PiecesTheFileDoesNotHoldMakeTheDigestUnusable) {
    struct Row {
        const char* label;
        Piece told;          // told the digest of, never written
        bool toldTrue;       // the answer to that
        bool firstHalfTrue;  // the answer to the written [0, 1000) after it
    };
    const Row rows[] = {
        // Read back once the prefix reaches them, the file ending before they do.
        {"noted past the file's end", {2000, 1000}, true, true},
        {"noted across the file's end", {1000, 1500}, true, false},
        {"beyond the size", {4000, 1001}, false, false},
        {"starting beyond the size", {5001, 0}, false, false},
        {"before the start", {-1, 10}, false, false},
    };
    const std::string bytes = Bytes(5000, 6);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        StagedFile staged = Staged();
        ASSERT_TRUE(staged.valid());
        PrefixDigest digest(staged.handle(), 5000);
        // The file holds [0, 2000) and ends there: written beneath WriteAt, which would give
        // it its whole size.
        ASSERT_TRUE(win::WriteAllAt(staged.handle(), 0, bytes.data(), 2000));
        EXPECT_EQ(digest.Wrote(r.told.offset, bytes.data(), static_cast<std::size_t>(r.told.len)),
                  r.toldTrue);
        EXPECT_EQ(digest.Wrote(0, bytes.data(), 1000), r.firstHalfTrue);
        EXPECT_FALSE(digest.Wrote(1000, bytes.data() + 1000, 1000));
        EXPECT_FALSE(digest.Finish());
    }
}

TEST_F(PositionalWriteTest, ResetForgetsTheNotedPieces) {
    const std::string bytes = Bytes(10000, 7);
    StagedFile staged = Staged();
    ASSERT_TRUE(staged.valid());
    PrefixDigest digest(staged.handle(), 10000);
    ASSERT_TRUE(Put(staged, digest, bytes, {5000, 5000}));
    ASSERT_TRUE(Put(staged, digest, bytes, {0, 1000}));
    EXPECT_EQ(digest.prefix(), 1000);
    digest.Reset();
    EXPECT_EQ(digest.prefix(), 0);
    // [5000, 10000) is in the file, but no longer noted: the prefix stops at the gap.
    ASSERT_TRUE(Put(staged, digest, bytes, {0, 5000}));
    EXPECT_EQ(digest.prefix(), 5000);
    EXPECT_FALSE(digest.Finish());
    digest.Reset();
    ASSERT_TRUE(Put(staged, digest, bytes, {5000, 5000}));
    ASSERT_TRUE(Put(staged, digest, bytes, {0, 5000}));
    EXPECT_EQ(digest.Finish(), DigestOf(bytes));
    // A finished digest takes no more until it is reset.
    EXPECT_FALSE(digest.Wrote(0, bytes.data(), 10));
}

TEST_F(PositionalWriteTest, FourThreadsWriteTheQuartersOfAFileByteExact) {
    const std::int64_t size = 16 * kMiB + 3;
    const std::string bytes = Bytes(size, 8);
    StagedFile staged = Staged();
    ASSERT_TRUE(staged.valid());
    const UniqueHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(gate.valid());
    std::array<bool, 4> started{};
    std::array<bool, 4> ok{};
    std::vector<std::thread> writers;
    for (std::int64_t q = 0; q < 4; ++q) {
        writers.emplace_back([&, q] {
            const auto t = static_cast<std::size_t>(q);
            std::mt19937 random(static_cast<unsigned>(20 + q));
            const std::vector<Piece> mine =
                Drawn(size * q / 4, size * (q + 1) / 4, 512 * kKiB, random);
            started[t] = WaitForSingleObject(gate.get(), 10000) == WAIT_OBJECT_0;
            ok[t] = true;
            for (const Piece& p : mine) {
                ok[t] = ok[t] && staged.WriteAt(p.offset, bytes.data() + p.offset,
                                                static_cast<std::size_t>(p.len), size);
            }
        });
    }
    SetEvent(gate.get());
    for (std::thread& w : writers) {
        w.join();
    }
    for (std::size_t t = 0; t < 4; ++t) {
        EXPECT_TRUE(started[t]) << t;
        EXPECT_TRUE(ok[t]) << t;
    }
    EXPECT_EQ(SizeOf(staged.handle()), size);
    EXPECT_TRUE(Contents(staged.handle()) == bytes);
}

TEST_F(PositionalWriteTest, WriteAtStaysWithinItsLimit) {
    struct Row {
        std::int64_t offset;
        std::size_t len;
        std::int64_t limit;
        bool written;
        std::int64_t sizeAfter;
    };
    const Row rows[] = {
        {0, 10, 10, true, 10}, {5, 5, 10, true, 10},        {10, 0, 10, true, 0},
        {5, 6, 10, false, 0},  {-1, 1, 10, false, 0},       {11, 0, 10, false, 0},
        {0, 1, 0, false, 0},   {1, SIZE_MAX, 10, false, 0},
    };
    const std::string bytes(16, 'x');
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.offset << " +" << r.len << " within " << r.limit);
        StagedFile staged = Staged();
        ASSERT_TRUE(staged.valid());
        EXPECT_EQ(staged.WriteAt(r.offset, bytes.data(), r.len, r.limit), r.written);
        EXPECT_EQ(SizeOf(staged.handle()), r.sizeAfter);
    }
}

TEST_F(PositionalWriteTest, TheInOrderWayWaitsForASeekToZero) {
    StagedFile staged = Staged();
    ASSERT_TRUE(staged.valid());
    ASSERT_TRUE(staged.Write("abc", 3));
    ASSERT_TRUE(staged.WriteAt(3, "def", 3, 6));
    EXPECT_FALSE(staged.Write("ghi", 3));
    EXPECT_FALSE(staged.Seek(3));
    EXPECT_FALSE(staged.FinishDigest());
    EXPECT_EQ(Contents(staged.handle()), "abcdef");
    // From the start, the file emptied: in order again, with its digest.
    ASSERT_TRUE(staged.Seek(0));
    EXPECT_EQ(SizeOf(staged.handle()), 0);
    ASSERT_TRUE(staged.Write("xyz", 3));
    EXPECT_EQ(Contents(staged.handle()), "xyz");
    EXPECT_EQ(staged.FinishDigest(), DigestOf("xyz"));
}

// The first piece, far ahead of the rest, gives the file its whole size at once (sparse where
// the volume has sparse files); the pieces then fill it byte-exact, and after a Seek(0), which
// empties it, the next start in pieces does so again. Only NTFS shows what this is for: there
// a write beyond the valid data length would first write zeros up to it, while the other
// writers wait; Wine's files on Linux are sparse anyway and its FSCTL_SET_SPARSE does nothing.
TEST_F(PositionalWriteTest, APieceFarAheadGivesTheFileItsWholeSizeAtOnce) {
    const std::int64_t size = 24 * kMiB + 5;
    const std::string bytes = Bytes(size, 31);
    StagedFile staged = Staged();
    ASSERT_TRUE(staged.valid());
    const std::int64_t last = size - 4;
    ASSERT_TRUE(staged.WriteAt(last, bytes.data() + last, 4, size));
    EXPECT_EQ(SizeOf(staged.handle()), size);
    for (const Piece& p : Even(last, 3 * kMiB)) {
        ASSERT_TRUE(staged.WriteAt(p.offset, bytes.data() + p.offset,
                                   static_cast<std::size_t>(p.len), size));
    }
    EXPECT_EQ(SizeOf(staged.handle()), size);
    EXPECT_TRUE(Contents(staged.handle()) == bytes);

    ASSERT_TRUE(staged.Seek(0));
    EXPECT_EQ(SizeOf(staged.handle()), 0);
    ASSERT_TRUE(staged.WriteAt(7, "x", 1, 100));
    EXPECT_EQ(SizeOf(staged.handle()), 100);
    EXPECT_EQ(Contents(staged.handle()), std::string(7, '\0') + "x" + std::string(92, '\0'));
}

}  // namespace
