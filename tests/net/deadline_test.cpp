// MsUntil: the one clamp from a time point to a wait's bound in milliseconds.
#include "net/deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(MsUntil, RoundsUpAndStaysWithinAnInt) {
    const Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    struct Case {
        const char* label;
        Clock::time_point at;
        int ms;
    };
    const std::vector<Case> cases = {
        {"passed long ago", Clock::time_point(), 0},
        {"passed just now", now - microseconds(1), 0},
        {"now", now, 0},
        {"a microsecond on: a wait must not end before it", now + microseconds(1), 1},
        {"whole milliseconds as they are", now + milliseconds(250), 250},
        {"part of a millisecond more rounds up", now + microseconds(250001), 251},
        {"just under the most an int holds", now + milliseconds(INT_MAX - 1), INT_MAX - 1},
        {"the most an int holds", now + milliseconds(INT_MAX), INT_MAX},
        {"beyond it", now + milliseconds(INT_MAX) + std::chrono::hours(24), INT_MAX},
        {"no bound at all", Clock::time_point::max(), INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(net::MsUntil(c.at, now), c.ms);
    }
}

}  // namespace
