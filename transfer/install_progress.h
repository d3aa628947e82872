// How far an install has come, for the taskbar: the bytes verified of every payload over their
// pinned total, and whether every payload still under way waits to retry. Written by the
// payloads' threads, read by the UI thread at its own pace; nothing here waits for anyone.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "transfer/payload_fetch.h"

namespace transfer {

// One reading of an install's progress.
struct ProgressView {
    std::int64_t done = 0;   // bytes verified, never above total
    std::int64_t total = 0;  // the payloads' pinned sizes; 0 before the install begins
    bool paused = false;     // every payload still under way waits to retry
};

class InstallProgress {
  public:
    // An install of `payloads` payloads, `total` bytes between them, begins.
    void Begin(std::int64_t total, int payloads);
    ProgressView Read() const;

  private:
    friend class PayloadProgress;
    std::atomic<std::int64_t> done_{0};
    std::atomic<std::int64_t> total_{0};
    std::atomic<int> underWay_{0};  // payloads begun and not ended
    std::atomic<int> paused_{0};    // of them, those that wait to retry with no attempt under way
};

// One payload's share, told from any of its threads (its ranges' included). Its verified bytes
// only ever rise (a payload that starts again from zero shows no less than it had) and never pass
// its size.
class PayloadProgress {
  public:
    // `install` null: counts nothing.
    PayloadProgress(InstallProgress* install, std::int64_t size) : install_(install), size_(size) {}
    PayloadProgress(const PayloadProgress&) = delete;
    PayloadProgress& operator=(const PayloadProgress&) = delete;

    // `bytes` of the payload are verified now (or hashed in order, for one whose blocks are not
    // pinned).
    void Verified(std::int64_t bytes);
    // An attempt starts or ends; a wait for the next one starts or ends.
    void AttemptStarted() { Step(kAttempt); }
    void AttemptEnded() { Step(-kAttempt); }
    void WaitStarted() { Step(kWait); }
    void WaitEnded() { Step(-kWait); }
    // The payload has ended, whatever its outcome: it no longer counts as under way. Once.
    void Ended();

  private:
    // The attempts under way in the low half of state_, the waits in the high half.
    static constexpr std::int64_t kAttempt = 1;
    static constexpr std::int64_t kWait = std::int64_t{1} << 32;
    static bool Paused(std::int64_t state);
    void Step(std::int64_t delta);

    InstallProgress* const install_;
    const std::int64_t size_;
    std::atomic<std::int64_t> verified_{0};
    std::atomic<std::int64_t> state_{0};
    std::atomic<bool> ended_{false};
};

// The payload's observer as the fetch sees it: everything goes on to `next` (null: nowhere), and
// each attempt's start and end are told to `progress`.
class ProgressObserver final : public AttemptObserver {
  public:
    ProgressObserver(AttemptObserver* next, PayloadProgress& progress)
        : next_(next), progress_(progress) {}
    void Attempted(const AttemptRecord& record) override;
    void Starting(const AttemptRecord& record) override;
    void Redirected(const RedirectRecord& record) override;
    void Located(const LocationRecord& record) override;
    void Noted(const std::string& line) override;
    void Progressed(const ProgressRecord& record) override;

  private:
    AttemptObserver* next_;
    PayloadProgress& progress_;
};

// The payload's time and waits: `next`'s, each wait that lasts told to `progress` while it runs.
class ProgressEnv final : public RetryEnv {
  public:
    ProgressEnv(RetryEnv& next, PayloadProgress& progress) : next_(next), progress_(progress) {}
    Clock::time_point Now() override { return next_.Now(); }
    bool Wait(Millis ms) override;
    double Jitter() override { return next_.Jitter(); }

  private:
    RetryEnv& next_;
    PayloadProgress& progress_;
};

}  // namespace transfer
