// The install's budget of time without progress: it runs out only when no payload's file has
// moved on for its whole span, so a transfer that keeps moving is never cut by it, however long
// the file takes. Shared by every payload of an install and the ranges of a split one, each on
// a thread of its own. Pure: the times come from the caller's clock (RetryEnv::Now), so a test
// runs it on a fake one.
#pragma once

#include <atomic>
#include <chrono>

namespace transfer {

class ProgressBudget {
  public:
    using Clock = std::chrono::steady_clock;

    // `span` without progress, counted from `start` until the first progress.
    ProgressBudget(Clock::time_point start, std::chrono::milliseconds span);

    // A payload's file moved on at `now`: the span counts from here. An earlier time than one
    // already told changes nothing (threads read the clock and tell in any order).
    void Moved(Clock::time_point now);
    // Where the budget runs out unless something moves on before; never earlier than an
    // earlier answer. Clock::time_point::max() when the span cannot be said on the clock.
    Clock::time_point End() const;
    bool Expired(Clock::time_point now) const { return now >= End(); }

  private:
    std::atomic<Clock::rep> last_;  // the latest progress, as the clock's count
    Clock::duration span_;
};

}  // namespace transfer
