#include "transfer/progress_budget.h"

#include <algorithm>

namespace transfer {

ProgressBudget::ProgressBudget(Clock::time_point start, std::chrono::milliseconds span)
    : last_(start.time_since_epoch().count()),
      span_(std::max(
          std::chrono::duration_cast<Clock::duration>(std::min(
              span, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max()))),
          Clock::duration::zero())) {}

void ProgressBudget::Moved(Clock::time_point now) {
    const Clock::rep at = now.time_since_epoch().count();
    Clock::rep last = last_.load();
    // Only ever later: a thread that read the clock before another tells no earlier time.
    while (at > last && !last_.compare_exchange_weak(last, at)) {
    }
}

ProgressBudget::Clock::time_point ProgressBudget::End() const {
    const Clock::time_point last{Clock::duration(last_.load())};
    if (last > Clock::time_point::max() - span_) {
        return Clock::time_point::max();
    }
    return last + span_;
}

}  // namespace transfer
