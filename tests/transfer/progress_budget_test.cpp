#include "transfer/progress_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using transfer::ProgressBudget;
using Clock = ProgressBudget::Clock;

// A fake clock's time points: the budget reads no clock of its own.
Clock::time_point At(Clock::duration since) {
    return Clock::time_point{} + since;
}

// Each row: the times progress is told (in the order told, by any payload or range), and
// whether the budget has run out at `asked`.
TEST(ProgressBudget, RunsOutOnlyAfterItsSpanWithoutProgress) {
    struct Row {
        const char* label;
        std::vector<Clock::duration> moved;
        Clock::duration asked;
        bool expired;
    };
    const Row rows[] = {
        {"no progress: still there just before the span", {}, minutes(10) - milliseconds(1), false},
        {"no progress: out at the span from the start", {}, minutes(10), true},
        {"progress renews it: counted from the last", {minutes(5)}, minutes(14), false},
        {"progress renews it: out a span after the last", {minutes(5)}, minutes(15), true},
        {"progress of any payload counts, in whichever order told",
         {minutes(9), minutes(18), minutes(12)},
         minutes(27) + seconds(59),
         false},
        {"an earlier time told later moves nothing back",
         {minutes(18), minutes(12)},
         minutes(28),
         true},
        {"a time before the start changes nothing", {-minutes(5)}, minutes(10), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ProgressBudget budget(At({}), minutes(10));
        for (const Clock::duration t : row.moved) {
            budget.Moved(At(t));
        }
        EXPECT_EQ(budget.Expired(At(row.asked)), row.expired);
    }
}

// A transfer at the rate floor (a kibibyte each second) tells progress with every block: however
// long the file takes, the budget never runs out while it moves, and does a span after it stops.
TEST(ProgressBudget, AnAttemptMovingAtTheFloorForHalfAnHourIsNeverOutOfTime) {
    ProgressBudget budget(At({}), minutes(10));
    for (Clock::duration t{}; t <= minutes(30); t += seconds(1)) {
        ASSERT_FALSE(budget.Expired(At(t))) << "at " << t.count();
        budget.Moved(At(t));
    }
    EXPECT_FALSE(budget.Expired(At(minutes(40) - milliseconds(1))));
    EXPECT_TRUE(budget.Expired(At(minutes(40))));
}

// Its end only ever moves later, so a wait bounded by an earlier answer never outlives it.
TEST(ProgressBudget, TheEndNeverComesEarlier) {
    ProgressBudget budget(At(minutes(1)), minutes(10));
    Clock::time_point last = budget.End();
    for (const auto t : {minutes(3), minutes(2), minutes(8), minutes(0), minutes(8)}) {
        budget.Moved(At(t));
        EXPECT_GE(budget.End(), last);
        last = budget.End();
    }
    EXPECT_EQ(last, At(minutes(18)));
}

// A span too long for the clock stands for no budget at all.
TEST(ProgressBudget, ASpanBeyondTheClockNeverRunsOut) {
    ProgressBudget budget(At(minutes(1)), milliseconds::max());
    EXPECT_EQ(budget.End(), Clock::time_point::max());
    EXPECT_FALSE(budget.Expired(At(std::chrono::hours(24 * 365 * 100))));
}

// Payload threads and range threads tell progress at once: the latest time wins, whatever the
// interleaving.
TEST(ProgressBudget, ThreadsTellingAtOnceKeepTheLatest) {
    ProgressBudget budget(At({}), seconds(1));
    constexpr int kThreads = 6;
    constexpr int kEach = 20000;
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        threads.emplace_back([&budget, n] {
            for (int i = 0; i < kEach; ++i) {
                budget.Moved(At(milliseconds(i * kThreads + n)));
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(budget.End(), At(milliseconds(kEach * kThreads - 1) + seconds(1)));
}

}  // namespace
