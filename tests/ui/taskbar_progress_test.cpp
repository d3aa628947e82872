#include "ui/taskbar_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using transfer::ProgressView;

// Records each call as the button would take it.
class FakeTaskbar final : public ui::TaskbarSink {
  public:
    explicit FakeTaskbar(std::vector<std::string>& calls) : calls_(calls) {}
    void SetValue(ULONGLONG done, ULONGLONG total) override {
        calls_.push_back("value " + std::to_string(done) + "/" + std::to_string(total));
    }
    void SetState(TBPFLAG state) override {
        calls_.push_back(state == TBPF_NOPROGRESS ? "none"
                         : state == TBPF_PAUSED   ? "paused"
                         : state == TBPF_NORMAL   ? "normal"
                                                  : "other");
    }

  private:
    std::vector<std::string>& calls_;
};

// Each row: the readings shown in turn (a total of 0: the install has not begun; "clear": the
// start question), and every call the button got.
TEST(TaskbarProgress, ShowsTheVerifiedBytesPausedAndCleared) {
    struct Reading {
        ProgressView view;
        bool clear = false;
    };
    struct Row {
        const char* label;
        std::vector<Reading> readings;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {"nothing before the install begins", {{{0, 0, false}}}, {}},
        {"from the first byte", {{{1, 100, false}}}, {"value 1/100", "normal"}},
        {"the cache's blocks at once, then on",
         {{{60, 100, false}}, {{80, 100, false}}},
         {"value 60/100", "normal", "value 80/100", "normal"}},
        {"the same reading again reaches nothing",
         {{{5, 100, false}}, {{5, 100, false}}},
         {"value 5/100", "normal"}},
        {"never back", {{{50, 100, false}}, {{20, 100, false}}}, {"value 50/100", "normal"}},
        {"never past the total", {{{150, 100, false}}}, {"value 100/100", "normal"}},
        {"paused while every payload waits, resumed when one attempt starts",
         {{{30, 100, false}}, {{30, 100, true}}, {{30, 100, false}}},
         {"value 30/100", "normal", "value 30/100", "paused", "value 30/100", "normal"}},
        {"cleared at the start question, and nothing after it",
         {{{100, 100, false}}, {{}, true}, {{100, 100, true}}},
         {"value 100/100", "normal", "none"}},
        {"a question before any progress clears nothing", {{{}, true}, {{10, 100, false}}}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<std::string> calls;
        ui::TaskbarProgress progress;
        progress.Attach(std::make_unique<FakeTaskbar>(calls));
        for (const Reading& reading : row.readings) {
            if (reading.clear) {
                progress.Clear();
            } else {
                progress.Show(reading.view);
            }
        }
        EXPECT_EQ(calls, row.calls);
    }
}

// The button comes after the first readings (the shell's message arrives late, or again after
// the shell restarted): it is shown what was shown, and nothing after the question.
TEST(TaskbarProgress, AButtonMadeLaterIsShownWhereTheInstallStands) {
    std::vector<std::string> calls;
    ui::TaskbarProgress progress;
    progress.Show({40, 100, true});
    progress.Attach(std::make_unique<FakeTaskbar>(calls));
    EXPECT_EQ(calls, (std::vector<std::string>{"value 40/100", "paused"}));
    progress.Clear();
    calls.clear();
    progress.Attach(std::make_unique<FakeTaskbar>(calls));
    EXPECT_TRUE(calls.empty());
}

// Without the interface (no button, or no taskbar class) nothing is shown and nothing fails.
TEST(TaskbarProgress, WithoutTheInterfaceNothingChanges) {
    EXPECT_EQ(ui::WindowTaskbar::Create(nullptr), nullptr);
    ui::TaskbarProgress progress;
    progress.Attach(nullptr);
    progress.Show({10, 100, false});
    progress.Show({10, 100, true});
    progress.Clear();
}

// The real interface on a window of this thread. Wine has the class and takes every call, but
// its taskbar shows none of it (and it sends no "TaskbarButtonCreated"); only Windows shows the
// bar on the button.
TEST(TaskbarProgress, TheRealButtonTakesEveryCall) {
    const win::ComInit com;
    HWND window = CreateWindowExW(0, L"STATIC", L"taskbar", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_NE(ui::TaskbarButtonCreatedMessage(), 0u);
    EXPECT_EQ(ui::TaskbarButtonCreatedMessage(), RegisterWindowMessageW(L"TaskbarButtonCreated"));
    {
        ui::TaskbarProgress progress;
        std::unique_ptr<ui::WindowTaskbar> taskbar = ui::WindowTaskbar::Create(window);
        if (taskbar) {
            progress.Attach(std::move(taskbar));
        }
        progress.Show({1, 100, false});
        progress.Show({50, 100, true});
        progress.Clear();
    }
    DestroyWindow(window);
}

}  // namespace
