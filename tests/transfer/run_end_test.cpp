// The run's end: the signals of the transfers under way given at once, later ones given as they
// are held, and the wait for them to be let go bounded. Each case runs in a process of its own
// under CTest, so each starts with the run under way.
#include "transfer/run_end.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace {

using transfer::EndsWithTheRun;
using transfer::Millis;

TEST(RunEnd, EndingGivesEverySignalHeldAndEveryOneHeldLater) {
    ASSERT_NE(transfer::RunEndEvent(), nullptr);
    EXPECT_FALSE(transfer::RunEnded());
    http::CancelSignal before;
    http::CancelSignal released;
    { const EndsWithTheRun gone(&released); }
    const EndsWithTheRun held(&before);
    EXPECT_FALSE(before.cancelled());
    EXPECT_EQ(WaitForSingleObject(transfer::RunEndEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    transfer::EndRun();
    EXPECT_TRUE(transfer::RunEnded());
    EXPECT_TRUE(before.cancelled());
    EXPECT_FALSE(released.cancelled()) << "a signal let go before the end is not given";
    EXPECT_EQ(WaitForSingleObject(transfer::RunEndEvent(), 0), WAIT_OBJECT_0);

    http::CancelSignal after;
    const EndsWithTheRun late(&after);
    EXPECT_TRUE(after.cancelled());
}

TEST(RunEnd, TheWaitForTransfersEndsWhenTheLastSignalIsLetGo) {
    EXPECT_TRUE(transfer::AwaitTransfersEnded(Millis(0))) << "nothing held";
    http::CancelSignal first;
    http::CancelSignal second;
    std::optional<EndsWithTheRun> holdFirst(std::in_place, &first);
    std::optional<EndsWithTheRun> holdSecond(std::in_place, &second);
    std::atomic<bool> secondLetGo{false};
    std::thread transfers([&] {
        Sleep(100);
        holdFirst.reset();
        Sleep(100);
        secondLetGo = true;
        holdSecond.reset();
    });
    // A minute: a wait that misses the wake-up fails here long before the test's own time-out.
    EXPECT_TRUE(transfer::AwaitTransfersEnded(Millis(60000)));
    EXPECT_TRUE(secondLetGo.load()) << "ended while a signal was still held";
    transfers.join();
}

TEST(RunEnd, TheWaitForTransfersGivesUpAtItsBound) {
    const struct {
        const char* label;
        Millis bound;
    } cases[] = {
        {"a short bound", Millis(100)},
        {"no time at all", Millis(0)},
        {"a negative bound", Millis(-5)},
    };
    http::CancelSignal stuck;
    const EndsWithTheRun held(&stuck);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(transfer::AwaitTransfersEnded(c.bound));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

}  // namespace
