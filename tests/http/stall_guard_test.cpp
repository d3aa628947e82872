#include "http/stall_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <utility>
#include <vector>

namespace {

using http::StallGuard;
using std::chrono::milliseconds;

struct Arrival {
    int atMs;
    std::size_t bytes;
};

struct Case {
    const char* label;
    std::vector<Arrival> arrivals;
    int deadlineMs;  // with a 1000 ms window, counted from the start
};

TEST(StallGuard, DeadlineIsWhereTheLastKibibyteLeavesTheWindow) {
    const std::vector<Case> cases = {
        {"nothing yet: one window from the start", {}, 1000},
        {"under 1024 bytes: still the first window", {{100, 500}, {900, 523}}, 1000},
        {"1024 bytes at once", {{300, 1024}}, 1300},
        {"a big block", {{300, 1 << 20}}, 1300},
        // 500 + 600 = 1100: the last 1024 bytes began with the arrival at 100.
        {"the kibibyte spans two arrivals", {{100, 500}, {900, 600}}, 1100},
        {"a later block takes over", {{100, 2000}, {1050, 1024}}, 2050},
        {"single bytes", {{0, 1}, {0, 1}}, 1000},
    };
    const auto start = StallGuard::Clock::time_point{} + std::chrono::hours(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StallGuard guard(1000, start);
        for (const Arrival& a : c.arrivals) {
            guard.Record(start + milliseconds(a.atMs), a.bytes);
        }
        EXPECT_EQ(guard.Deadline(), start + milliseconds(c.deadlineMs));
    }
}

TEST(StallGuard, OneByteAtATimeNeverOutlivesAWindowWithoutAKibibyte) {
    // 1 byte every 10 ms is 100 bytes per second: the deadline may not move past the first
    // window whatever the count of arrivals.
    const auto start = StallGuard::Clock::time_point{} + std::chrono::hours(1);
    StallGuard guard(1000, start);
    for (int i = 1; i <= 5000; ++i) {
        guard.Record(start + milliseconds(10 * i), 1);
    }
    // The last 1024 bytes began 10230 ms before the last arrival at 50000 ms.
    EXPECT_EQ(guard.Deadline(), start + milliseconds(50000 - 10230 + 1000));
    EXPECT_EQ(guard.RemainingMs(start + milliseconds(50000)), 0);
}

TEST(StallGuard, RemainingRoundsUpAndStopsAtZero) {
    const auto start = StallGuard::Clock::time_point{} + std::chrono::hours(1);
    StallGuard guard(1000, start);
    EXPECT_EQ(guard.RemainingMs(start), 1000);
    EXPECT_EQ(guard.RemainingMs(start + std::chrono::microseconds(999500)), 1);
    EXPECT_EQ(guard.RemainingMs(start + milliseconds(1000)), 0);
    EXPECT_EQ(guard.RemainingMs(start + milliseconds(5000)), 0);
}

// The rate floor with the installer's numbers, 1 KiB/s over a minute: where the window's average
// falls below the floor, with nothing more arriving after the last arrival.
TEST(RateFloor, DeadlineIsWhereTheWindowsAverageFallsBelowTheFloor) {
    struct Row {
        const char* label;
        std::vector<Arrival> arrivals;  // atMs, bytes; each repeated `times`, `everyMs` apart
        int times;
        int everyMs;
        long long deadlineMs;  // from the start
    };
    const Row rows[] = {
        {"nothing: one window from the start", {}, 0, 0, 60000},
        // The server that passes the per-wait bound for ever: 1100 bytes every 28 s.
        {"a kibibyte every 28 s: cut after the first minute", {{28000, 1100}}, 40, 28000, 60000},
        {"just under the floor for the first minute", {{0, 61439}}, 1, 0, 60000},
        {"the floor's worth at once: a minute from then", {{5000, 61440}}, 1, 0, 65000},
        // 2 KB/s in 200 ms pieces for five minutes, far above the floor: the bound is a minute
        // after the arrival that began the last 60 KiB (the 1347th, at 269.4 s).
        {"a slow mobile link", {{200, 400}}, 1500, 200, 269400 + 60000},
    };
    const auto start = http::RateFloor::Clock::time_point{} + std::chrono::hours(1);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        http::RateFloor floor(1024, 60000, start);
        for (const Arrival& a : r.arrivals) {
            for (int i = 0; i < r.times; ++i) {
                floor.Record(start + milliseconds(a.atMs + i * r.everyMs), a.bytes);
            }
        }
        // Arrivals share a mark within a 64th of the window: never early, at most that late.
        const auto deadline = floor.Deadline() - start;
        EXPECT_GE(deadline, milliseconds(r.deadlineMs));
        EXPECT_LE(deadline, milliseconds(r.deadlineMs + 60000 / 64));
    }
}

TEST(RateFloor, NoFloorNeverEnds) {
    const auto start = http::RateFloor::Clock::time_point{} + std::chrono::hours(1);
    for (const auto& [rate, window] : {std::pair{0LL, 60000}, std::pair{1024LL, 0}}) {
        http::RateFloor floor(rate, window, start);
        floor.Record(start + milliseconds(10), 1);
        EXPECT_EQ(floor.Deadline(), http::RateFloor::Clock::time_point::max());
        EXPECT_EQ(floor.RemainingMs(start), INT_MAX);
    }
}

}  // namespace
