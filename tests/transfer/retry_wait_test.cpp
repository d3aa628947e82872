// The real waits between retries: cut short by the install's end, run in full otherwise. A wait
// that should end early is given a minute, so one that ignores its events fails the test long
// before the test's own time-out instead of passing slowly.
#include "transfer/retry_wait.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "transfer/run_end.h"
#include "win32/scoped_win.h"

namespace {

using transfer::Millis;
using transfer::SystemRetryEnv;

constexpr Millis kLong{60000};

win::UniqueHandle ManualEvent() {
    return win::UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

TEST(RetryWait, ItsStopEventEndsItAtOnce) {
    const struct {
        const char* label;
        bool setWhileWaiting;  // else before the wait starts
    } cases[] = {
        {"set before the wait", false},
        // Set from another thread a moment in; should the set still come first, the row is the
        // one above, which must end early too.
        {"set while it waits", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const win::UniqueHandle stop = ManualEvent();
        ASSERT_TRUE(stop.valid());
        SystemRetryEnv env(stop.get());
        std::thread setter;
        if (c.setWhileWaiting) {
            setter = std::thread([&] {
                Sleep(100);
                SetEvent(stop.get());
            });
        } else {
            SetEvent(stop.get());
        }
        EXPECT_FALSE(env.Wait(kLong));
        if (setter.joinable()) {
            setter.join();
        }
    }
}

TEST(RetryWait, WithNothingSetItRunsItsTimeAndSaysSo) {
    const win::UniqueHandle mine = ManualEvent();
    const win::UniqueHandle others = ManualEvent();
    ASSERT_TRUE(mine.valid() && others.valid());
    // Another payload's stop, set, is not this one's.
    SetEvent(others.get());
    const struct {
        const char* label;
        HANDLE stop;
        Millis ms;
    } cases[] = {
        {"no stop event", nullptr, Millis{50}},
        {"a stop event not set", mine.get(), Millis{50}},
        {"no time at all", mine.get(), Millis{0}},
        {"a negative time", mine.get(), Millis{-5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SystemRetryEnv env(c.stop);
        EXPECT_TRUE(env.Wait(c.ms));
    }
}

// Last in this file: the run's end holds for the rest of the process (each case runs in a
// process of its own under CTest).
TEST(RetryWait, TheRunsEndEndsEveryWaitNowAndLater) {
    const win::UniqueHandle stop = ManualEvent();
    ASSERT_TRUE(stop.valid());
    std::atomic<int> waiting{-1};
    std::thread waiter([&] {
        SystemRetryEnv env(stop.get());
        waiting = 0;
        waiting = env.Wait(kLong) ? 1 : 2;
    });
    // A moment for the waiter to be inside its wait; should the end still come first, the
    // wait must not start at all, which gives the same answer.
    for (int i = 0; i < 500 && waiting.load() == -1; ++i) {
        Sleep(10);
    }
    Sleep(100);
    transfer::EndRun();
    waiter.join();
    EXPECT_EQ(waiting.load(), 2) << "the wait ran its time";
    EXPECT_EQ(WaitForSingleObject(transfer::RunEndEvent(), 0), WAIT_OBJECT_0);
    // Waits that start afterwards end before they begin, with or without a stop event of their
    // own.
    for (const HANDLE h : {static_cast<HANDLE>(nullptr), stop.get()}) {
        SystemRetryEnv later(h);
        EXPECT_FALSE(later.Wait(kLong));
    }
}

}  // namespace
