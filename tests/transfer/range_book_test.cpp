// The book of a split payload's ranges on its own: where each write lands, what a range still
// wants, where a free connection takes over, and when the payload is whole.
#include "transfer/range_book.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using transfer::BookRange;
using transfer::ByteRange;
using transfer::Placement;
using transfer::RangeBook;
using transfer::SplitPolicy;
using transfer::TakeOverPoint;

constexpr std::int64_t kKiB = 1 << 10;

// Ranges of at least 64 KiB in blocks of 64 KiB, so small books show every rule.
SplitPolicy Small() {
    SplitPolicy policy;
    policy.smallestRange = 64 * kKiB;
    policy.block = 64 * kKiB;
    return policy;
}

TEST(RangeBook, WritesLandAtTheirPlaceAndStopAtTheRangesEnd) {
    struct Row {
        const char* label;
        std::vector<ByteRange> plan;
        std::size_t index;
        std::vector<std::size_t> writes;  // lengths, in order
        std::vector<Placement> placed;
        std::int64_t wanted;  // after the writes
    };
    const Row rows[] = {
        {"the first range from zero", {{0, 100}, {100, 200}}, 0, {40, 40}, {{0, 40}, {40, 40}}, 20},
        {"a later range from its start", {{0, 100}, {100, 200}}, 1, {30}, {{100, 30}}, 70},
        {"a write past the end is cut at it", {{0, 100}}, 0, {90, 20}, {{0, 90}, {90, 10}}, 0},
        {"at the end nothing more is taken", {{0, 100}}, 0, {100, 5}, {{0, 100}, {100, 0}}, 0},
        {"at its end it goes on over the next range, which has brought nothing",
         {{0, 100}, {100, 200}, {200, 300}},
         0,
         {100, 30},
         {{0, 100}, {100, 30}},
         70},
        {"and over each such range in turn",
         {{0, 100}, {100, 200}, {200, 300}},
         0,
         {100, 100, 100, 5},
         {{0, 100}, {100, 100}, {200, 100}, {300, 0}},
         0},
        {"an empty write", {{0, 100}}, 0, {0}, {{0, 0}}, 100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        RangeBook book;
        book.Open(r.plan);
        ASSERT_EQ(r.writes.size(), r.placed.size());
        for (std::size_t i = 0; i < r.writes.size(); ++i) {
            const Placement p = book.Place(r.index, r.writes[i]);
            EXPECT_EQ(p.offset, r.placed[i].offset) << "write " << i;
            EXPECT_EQ(p.length, r.placed[i].length) << "write " << i;
        }
        EXPECT_EQ(book.Wanted(r.index), r.wanted);
    }
}

TEST(RangeBook, AnAnswerContinuesARangeOnlyWhereItStands) {
    struct Row {
        const char* label;
        std::size_t written;  // of the second range, [100, 200)
        std::int64_t offset;  // where the answer's body starts
        bool continues;
    };
    const Row rows[] = {
        {"from its start", 0, 100, true},
        {"resumed where it stands", 30, 130, true},
        {"a whole answer from zero", 30, 0, false},
        {"behind where it stands", 30, 120, false},
        {"ahead of where it stands", 30, 140, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        RangeBook book;
        const std::vector<ByteRange> plan = {{0, 100}, {100, 200}};
        book.Open(plan);
        book.Place(1, r.written);
        EXPECT_EQ(book.ContinuesAt(1, r.offset), r.continues);
    }
}

TEST(RangeBook, AFinishedRangeSaysWhetherItReachedItsEnd) {
    struct Row {
        const char* label;
        std::size_t written;  // of [0, 100)
        bool reached;
    };
    const Row rows[] = {
        {"nothing written", 0, false},
        {"a byte short", 99, false},
        {"all of it", 100, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        RangeBook book;
        const std::vector<ByteRange> plan = {{0, 100}};
        book.Open(plan);
        book.Place(0, r.written);
        EXPECT_EQ(book.Finish(0), r.reached);
        EXPECT_FALSE(book.at(0).running);
        EXPECT_EQ(book.Complete(), r.reached);
    }
}

TEST(RangeBook, AFreeConnectionTakesOverTheLaterHalfOfTheLargestRunning) {
    const std::int64_t mib = 1 << 20;
    struct Row {
        const char* label;
        std::vector<ByteRange> plan;
        std::vector<std::size_t> written;  // per range
        std::vector<std::size_t> finished;
        std::optional<TakeOverPoint> point;
    };
    const Row rows[] = {
        {"the largest left of two", {{0, mib}, {mib, 3 * mib}}, {0, 0}, {}, {{1, 2 * mib, 2}}},
        {"what is left counts, not the length",
         {{0, 2 * mib}, {2 * mib, 3 * mib}},
         {static_cast<std::size_t>(2 * mib - 10), 0},
         {},
         {{1, 2 * mib + mib / 2, 2}}},
        {"the split at the block boundary nearest the middle",
         {{0, mib + 1000}},
         {0},
         {},
         {{0, mib / 2, 1}}},
        {"a finished range is never taken over",
         {{0, mib}, {mib, 3 * mib}},
         {0, 0},
         {1},
         {{0, mib / 2, 2}}},
        {"too little left anywhere",
         {{0, 100 * kKiB}, {100 * kKiB, 200 * kKiB}},
         {0, 0},
         {},
         std::nullopt},
        {"every range finished", {{0, mib}, {mib, 2 * mib}}, {0, 0}, {0, 1}, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        RangeBook book;
        book.Open(r.plan);
        for (std::size_t i = 0; i < r.written.size(); ++i) {
            book.Place(i, r.written[i]);
        }
        for (const std::size_t i : r.finished) {
            book.Finish(i);
        }
        const std::int64_t endBefore = r.point ? book.at(r.point->from).end : 0;
        const std::optional<TakeOverPoint> point = book.TakeOverLargestRunning(Small());
        ASSERT_EQ(point.has_value(), r.point.has_value());
        if (!point) {
            EXPECT_EQ(book.size(), r.plan.size()) << "nothing booked";
            continue;
        }
        EXPECT_EQ(point->from, r.point->from);
        EXPECT_EQ(point->at, r.point->at);
        EXPECT_EQ(point->as, r.point->as);
        // The earlier part ends where the new one starts, and the new one ends where it ended.
        EXPECT_EQ(book.at(point->from).end, point->at);
        const BookRange& later = book.at(point->as);
        EXPECT_EQ(later.start, point->at);
        EXPECT_EQ(later.position, point->at);
        EXPECT_EQ(later.end, endBefore);
        EXPECT_TRUE(later.running);
    }
}

// A write that was under way when the later half was taken over stops at the new end, once
// the later half's connection has brought a byte; before that, the earlier goes on over it.
TEST(RangeBook, AWriteAfterATakeOverStopsAtTheNewEnd) {
    RangeBook book;
    const std::vector<ByteRange> plan = {{0, 1 << 20}};
    book.Open(plan);
    const std::optional<TakeOverPoint> point = book.TakeOverLargestRunning(Small());
    ASSERT_TRUE(point);
    book.Place(point->as, 1);
    book.Place(0, static_cast<std::size_t>(point->at - 10));
    const Placement p = book.Place(0, 100);
    EXPECT_EQ(p.offset, point->at - 10);
    EXPECT_EQ(p.length, 10u);
    EXPECT_EQ(book.Wanted(0), 0);
    EXPECT_EQ(book.Wanted(point->as), (1 << 20) - point->at - 1);
    EXPECT_FALSE(book.Complete()) << "the later half has not come";
    book.Place(point->as, static_cast<std::size_t>(book.Wanted(point->as)));
    EXPECT_TRUE(book.Complete());
}

// Where the first range goes on from when the split is left to it: the bytes every range wrote
// that join up with the file's start are not asked for again.
TEST(RangeBook, TheFirstRangeGoesOnAloneFromTheContiguousBytes) {
    struct Row {
        const char* label;
        std::vector<ByteRange> plan;
        std::vector<std::size_t> written;  // per range
        bool firstEnded;                   // its connection ended before the split did
        std::int64_t contiguous;
        std::int64_t position;  // of range 0 once it goes on
    };
    const std::vector<ByteRange> three = {{0, 100}, {100, 200}, {200, 300}};
    const Row rows[] = {
        {"under way: it goes on where it stands", three, {40, 100, 10}, false, 40, 40},
        {"ended: from the first byte missing", three, {100, 30, 100}, true, 130, 130},
        {"ended: over every range that joins up", three, {100, 100, 50}, true, 250, 250},
        {"ended: a gap after it", three, {100, 0, 100}, true, 100, 100},
        {"ended, all written", three, {100, 100, 100}, true, 300, 300},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        RangeBook book;
        book.Open(r.plan);
        // The later ranges first, so that none at its end goes over one that has yet to begin.
        for (std::size_t i = r.written.size(); i-- > 0;) {
            book.Place(i, r.written[i]);
        }
        if (r.firstEnded) {
            book.Finish(0);
        }
        EXPECT_EQ(book.Contiguous(), r.contiguous);
        book.LeaveToFirst(300);
        for (std::size_t i = 1; i < book.size(); ++i) {
            EXPECT_FALSE(book.at(i).running) << i;
            EXPECT_EQ(book.Wanted(i), 0) << "range " << i << " takes nothing more";
            EXPECT_EQ(book.Place(i, 10).length, 0u) << i;
        }
        if (r.firstEnded) {
            book.RestartFirst();
        }
        EXPECT_TRUE(book.at(0).running);
        EXPECT_EQ(book.at(0).position, r.position);
        EXPECT_EQ(book.Wanted(0), 300 - r.position) << "to the payload's end";
        EXPECT_TRUE(book.ContinuesAt(0, r.position));
        book.Place(0, static_cast<std::size_t>(300 - r.position));
        EXPECT_TRUE(book.Complete());
    }
}

TEST(RangeBook, AnEndedRangeGoesOverTheNextOnlyWhileItHasBroughtNothing) {
    RangeBook book;
    const std::vector<ByteRange> plan = {{0, 100}, {100, 200}, {200, 300}};
    book.Open(plan);
    book.Place(2, 1);    // the third has begun
    book.Place(0, 100);  // the first at its end: the second has brought nothing
    EXPECT_EQ(book.at(0).end, 200);
    EXPECT_EQ(book.Wanted(1), 0) << "the second takes none of its bytes";
    EXPECT_TRUE(book.Finish(1)) << "its part is in place, on the first's connection";
    book.Place(0, 100);
    EXPECT_EQ(book.at(0).end, 200) << "the third has begun: its bytes are its own";
    EXPECT_EQ(book.Place(0, 1).length, 0u);
    EXPECT_EQ(book.Wanted(2), 99);
}

TEST(RangeBook, TheStartsForTheLog) {
    struct Row {
        const char* label;
        std::vector<ByteRange> plan;
        const char* starts;
    };
    const Row rows[] = {
        {"one", {{0, 10}}, "0"},
        {"four", {{0, 10}, {10, 20}, {20, 30}, {30, 45}}, "0,10,20,30"},
        {"none", {}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        RangeBook book;
        book.Open(r.plan);
        EXPECT_EQ(book.Starts(), r.starts);
    }
}

TEST(RangeBook, OpeningAgainForgetsTheBookHeldBefore) {
    RangeBook book;
    const std::vector<ByteRange> first = {{0, 10}, {10, 20}};
    book.Open(first);
    book.Place(0, 5);
    const std::vector<ByteRange> again = {{0, 20}};
    book.Open(again);
    EXPECT_EQ(book.size(), 1u);
    EXPECT_EQ(book.at(0).position, 0);
    EXPECT_EQ(book.Wanted(0), 20);
}

}  // namespace
