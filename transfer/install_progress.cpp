#include "transfer/install_progress.h"

#include <algorithm>

namespace transfer {

void InstallProgress::Begin(std::int64_t total, int payloads) {
    total_.store(std::max<std::int64_t>(total, 0));
    underWay_.store(payloads);
}

ProgressView InstallProgress::Read() const {
    ProgressView view;
    view.total = total_.load();
    view.done = std::clamp<std::int64_t>(done_.load(), 0, view.total);
    const int underWay = underWay_.load();
    view.paused = underWay > 0 && paused_.load() >= underWay;
    return view;
}

void PayloadProgress::Verified(std::int64_t bytes) {
    const std::int64_t now = std::min(bytes, size_);
    std::int64_t before = verified_.load();
    // Raised by whichever thread saw more; each rise is added to the sum exactly once.
    while (now > before) {
        if (verified_.compare_exchange_weak(before, now)) {
            if (install_ != nullptr) {
                install_->done_.fetch_add(now - before);
            }
            return;
        }
    }
}

bool PayloadProgress::Paused(std::int64_t state) {
    return state >= kWait && (state & (kWait - 1)) == 0;
}

void PayloadProgress::Step(std::int64_t delta) {
    const std::int64_t before = state_.fetch_add(delta);
    const bool was = Paused(before);
    const bool is = Paused(before + delta);
    if (install_ != nullptr && was != is && !ended_.load()) {
        install_->paused_.fetch_add(is ? 1 : -1);
    }
}

void PayloadProgress::Ended() {
    if (ended_.exchange(true) || install_ == nullptr) {
        return;
    }
    if (Paused(state_.load())) {
        install_->paused_.fetch_sub(1);
    }
    install_->underWay_.fetch_sub(1);
}

void ProgressObserver::Attempted(const AttemptRecord& record) {
    progress_.AttemptEnded();
    if (next_ != nullptr) {
        next_->Attempted(record);
    }
}

void ProgressObserver::Starting(const AttemptRecord& record) {
    progress_.AttemptStarted();
    if (next_ != nullptr) {
        next_->Starting(record);
    }
}

void ProgressObserver::Redirected(const RedirectRecord& record) {
    if (next_ != nullptr) {
        next_->Redirected(record);
    }
}

void ProgressObserver::Located(const LocationRecord& record) {
    if (next_ != nullptr) {
        next_->Located(record);
    }
}

void ProgressObserver::Noted(const std::string& line) {
    if (next_ != nullptr) {
        next_->Noted(line);
    }
}

void ProgressObserver::Progressed(const ProgressRecord& record) {
    if (next_ != nullptr) {
        next_->Progressed(record);
    }
}

bool ProgressEnv::Wait(Millis ms) {
    if (ms.count() <= 0) {
        return next_.Wait(ms);
    }
    progress_.WaitStarted();
    const bool ok = next_.Wait(ms);
    progress_.WaitEnded();
    return ok;
}

}  // namespace transfer
