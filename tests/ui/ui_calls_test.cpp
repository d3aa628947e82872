#include "ui/ui_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gui_support.h"

namespace {

int g_key;  // any address serves as a key

TEST(UiCalls, WorkerCallsRunOnTheUiThreadInOrder) {
    ui::UiCallHost host(&g_key, [] { return true; });
    const DWORD uiThread = ::GetCurrentThreadId();
    std::vector<DWORD> ranOn;
    std::vector<int> order;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        const ui::UiCallLink link(&g_key);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(link.Run([&, i] {
                ranOn.push_back(::GetCurrentThreadId());
                order.push_back(i);
            }));
            // The call has run by the time Run returns.
            EXPECT_EQ(order.size(), static_cast<std::size_t>(i + 1));
        }
        done = true;
    });
    EXPECT_TRUE(gui::PumpUntil([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_EQ(ranOn, (std::vector<DWORD>{uiThread, uiThread, uiThread}));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(UiCalls, CallFromTheUiThreadRunsAtOnce) {
    ui::UiCallHost host(&g_key, [] { return true; });
    bool ran = false;
    EXPECT_TRUE(ui::UiCallLink(&g_key).Run([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(UiCalls, AStrangersMessageToTheHostRunsNothing) {
    ui::UiCallHost host(&g_key, [] { return true; });
    const HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, L"TovekUiCalls", nullptr);
    ASSERT_NE(window, nullptr);
    // What any thread or process could send it: WM_APP + 1 with made-up parameters. Trusting
    // lParam would call through a wild pointer.
    std::atomic<int> answer{-1};
    std::thread stranger(
        [&] { answer = static_cast<int>(::SendMessageW(window, WM_APP + 1, 0x1234, 0x5678)); });
    EXPECT_TRUE(gui::PumpUntil([&] { return answer.load() != -1; }, 5000));
    stranger.join();
    EXPECT_EQ(answer.load(), 0);
    // The host still serves its own workers.
    bool ran = false;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        EXPECT_TRUE(ui::UiCallLink(&g_key).Run([&] { ran = true; }));
        done = true;
    });
    EXPECT_TRUE(gui::PumpUntil([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_TRUE(ran);
}

TEST(UiCalls, RefusedCallClosesTheHost) {
    bool accept = false;
    ui::UiCallHost host(&g_key, [&] { return accept; });
    bool ran = false;
    std::atomic<int> first{-1};
    std::thread worker([&] {
        const ui::UiCallLink link(&g_key);
        first = link.Run([&] { ran = true; }) ? 1 : 0;
    });
    EXPECT_TRUE(gui::PumpUntil([&] { return first.load() != -1; }, 5000));
    worker.join();
    EXPECT_EQ(first.load(), 0);
    EXPECT_FALSE(ran);
    // Closed for good, even once the owner would accept again.
    accept = true;
    const ui::UiCallLink later(&g_key);
    EXPECT_FALSE(later.IsOpen());
    EXPECT_FALSE(later.Run([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(UiCalls, ClosingReleasesAWaitingWorkerAndFailsLaterCalls) {
    auto host = std::make_unique<ui::UiCallHost>(&g_key, [] { return true; });
    std::atomic<int> result{-1};
    std::atomic<bool> calling{false};
    bool ran = false;
    ui::UiCallLink link(&g_key);
    std::thread worker([&] {
        calling = true;
        result = link.Run([&] { ran = true; }) ? 1 : 0;
    });
    // Not pumping: once its message waits here, the worker is in its send, so the close below
    // lets go of a waiting call, not one yet to come.
    EXPECT_TRUE(gui::WaitFor([&] { return calling.load() && gui::SentMessageWaiting(); }, 5000));
    EXPECT_EQ(result.load(), -1);
    host.reset();
    EXPECT_TRUE(gui::WaitFor([&] { return result.load() != -1; }, 3000));
    worker.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_FALSE(link.Run([&] { ran = true; }));
    // Nothing left queued runs the call late.
    gui::DispatchWaiting();
    EXPECT_FALSE(ran);
}

TEST(UiCalls, UnknownKeyGivesAnEmptyLink) {
    int other = 0;
    ui::UiCallHost host(&g_key, [] { return true; });
    const ui::UiCallLink link(&other);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_FALSE(link.Run([] {}));
}

}  // namespace
