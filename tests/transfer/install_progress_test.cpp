#include "transfer/install_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using transfer::InstallProgress;
using transfer::PayloadProgress;
using transfer::ProgressView;

TEST(InstallProgress, NothingBeforeTheInstallBegins) {
    const InstallProgress progress;
    const ProgressView view = progress.Read();
    EXPECT_EQ(view.total, 0);
    EXPECT_EQ(view.done, 0);
    EXPECT_FALSE(view.paused);
}

// The verified bytes from the first one on: never less than before (a payload that starts again
// from zero), never more than a payload's size, summed over the payloads.
TEST(InstallProgress, VerifiedBytesRiseOnlyAndStayWithinEachSize) {
    struct Row {
        const char* label;
        std::vector<std::int64_t> toldA;  // payload A, 1000 bytes
        std::vector<std::int64_t> toldB;  // payload B, 500 bytes
        std::int64_t done;
    };
    const Row rows[] = {
        {"none told", {}, {}, 0},
        {"the first byte counts", {1}, {}, 1},
        {"a whole cache at once", {1000}, {}, 1000},
        {"summed over payloads", {300}, {200}, 500},
        {"a start from zero shows no less", {600, 0, 100}, {}, 600},
        {"the same told twice counts once", {400, 400}, {400}, 800},
        {"past its size counts as its size", {5000}, {501}, 1500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        InstallProgress install;
        install.Begin(1500, 2);
        PayloadProgress a(&install, 1000);
        PayloadProgress b(&install, 500);
        for (const std::int64_t n : row.toldA) {
            a.Verified(n);
        }
        for (const std::int64_t n : row.toldB) {
            b.Verified(n);
        }
        EXPECT_EQ(install.Read().done, row.done);
        EXPECT_EQ(install.Read().total, 1500);
    }
}

// Several ranges of one payload tell their counts at once, in any order: the sum is the highest.
TEST(InstallProgress, RangesTellingAtOnceSumToTheHighest) {
    InstallProgress install;
    install.Begin(4'000'000, 1);
    PayloadProgress payload(&install, 4'000'000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&payload, t] {
            for (std::int64_t n = t; n <= 4'000'000; n += 4 * 997) {
                payload.Verified(n);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    payload.Verified(4'000'000);
    EXPECT_EQ(install.Read().done, 4'000'000);
}

enum class Step { kAttempt, kAttemptEnd, kWait, kWaitEnd, kEnd };

void Apply(PayloadProgress& payload, Step step) {
    switch (step) {
        case Step::kAttempt:
            payload.AttemptStarted();
            break;
        case Step::kAttemptEnd:
            payload.AttemptEnded();
            break;
        case Step::kWait:
            payload.WaitStarted();
            break;
        case Step::kWaitEnd:
            payload.WaitEnded();
            break;
        case Step::kEnd:
            payload.Ended();
            break;
    }
}

// Paused only while every payload still under way waits to retry with no attempt of its own
// under way (a split payload's ranges included).
TEST(InstallProgress, PausedWhileEveryPayloadUnderWayWaits) {
    using enum Step;
    struct Row {
        const char* label;
        std::vector<Step> a;
        std::vector<Step> b;
        bool paused;
    };
    const Row rows[] = {
        {"both fetching", {kAttempt}, {kAttempt}, false},
        {"one waits, the other fetches", {kAttempt, kAttemptEnd, kWait}, {kAttempt}, false},
        {"both wait", {kAttempt, kAttemptEnd, kWait}, {kAttempt, kAttemptEnd, kWait}, true},
        {"both waited, one attempt starts again",
         {kAttempt, kAttemptEnd, kWait, kWaitEnd, kAttempt},
         {kAttempt, kAttemptEnd, kWait},
         false},
        {"one waits, the other ended",
         {kAttempt, kAttemptEnd, kWait},
         {kAttempt, kAttemptEnd, kEnd},
         true},
        {"a range waits while another fetches",
         {kAttempt, kAttempt, kAttemptEnd, kWait},
         {kWait},
         false},
        {"between attempts, no wait", {kAttempt, kAttemptEnd}, {kWait}, false},
        {"both ended", {kEnd}, {kWait, kEnd}, false},
        {"ended while waiting (the install stopped)", {kWait, kEnd}, {kWait}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        InstallProgress install;
        install.Begin(2000, 2);
        PayloadProgress a(&install, 1000);
        PayloadProgress b(&install, 1000);
        for (const Step step : row.a) {
            Apply(a, step);
        }
        for (const Step step : row.b) {
            Apply(b, step);
        }
        EXPECT_EQ(install.Read().paused, row.paused);
    }
}

TEST(InstallProgress, APayloadWithoutAnInstallCountsNothing) {
    PayloadProgress payload(nullptr, 100);
    payload.Verified(50);
    payload.WaitStarted();
    payload.Ended();
    payload.Ended();
}

// Records what the fetch tells, and what the install's progress says meanwhile.
class Recorder final : public transfer::AttemptObserver {
  public:
    explicit Recorder(const InstallProgress& install) : install_(install) {}
    void Attempted(const transfer::AttemptRecord& record) override {
        seen.push_back("attempted " + std::to_string(record.number));
    }
    void Starting(const transfer::AttemptRecord& record) override {
        seen.push_back("starting " + std::to_string(record.number));
    }
    void Noted(const std::string& line) override { seen.push_back(line); }
    std::vector<std::string> seen;

  private:
    const InstallProgress& install_;
};

class FakeEnv final : public transfer::RetryEnv {
  public:
    explicit FakeEnv(const InstallProgress& install) : install_(install) {}
    Clock::time_point Now() override { return {}; }
    bool Wait(transfer::Millis ms) override {
        waited.push_back(ms.count());
        pausedDuring.push_back(install_.Read().paused);
        return true;
    }
    double Jitter() override { return 0.5; }
    std::vector<long long> waited;
    std::vector<bool> pausedDuring;

  private:
    const InstallProgress& install_;
};

// The fetch's observer and time as the payload sees them: everything reaches the log, and the
// attempts and the waits that last are counted while they run.
TEST(InstallProgress, ObserverAndEnvCountAttemptsAndWaits) {
    InstallProgress install;
    install.Begin(100, 1);
    PayloadProgress payload(&install, 100);
    Recorder log(install);
    FakeEnv real(install);
    transfer::ProgressObserver observer(&log, payload);
    transfer::ProgressEnv env(real, payload);
    transfer::AttemptRecord record;
    record.number = 1;
    observer.Starting(record);
    observer.Attempted(record);
    EXPECT_TRUE(env.Wait(transfer::Millis(0)));     // the rest of an answer, asked for at once
    EXPECT_TRUE(env.Wait(transfer::Millis(2000)));  // a retry's pause
    record.number = 2;
    observer.Starting(record);
    observer.Noted("split payload=x");
    EXPECT_EQ(log.seen, (std::vector<std::string>{"starting 1", "attempted 1", "starting 2",
                                                  "split payload=x"}));
    EXPECT_EQ(real.waited, (std::vector<long long>{0, 2000}));
    EXPECT_EQ(real.pausedDuring, (std::vector<bool>{false, true}));
    EXPECT_FALSE(install.Read().paused);  // attempt 2 under way
    transfer::ProgressObserver alone(nullptr, payload);
    alone.Attempted(record);  // no log: counted all the same
    EXPECT_TRUE(env.Wait(transfer::Millis(10)));
    EXPECT_EQ(real.pausedDuring.back(), true);
}

}  // namespace
