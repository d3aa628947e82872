#include "http/stall_guard.h"

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
