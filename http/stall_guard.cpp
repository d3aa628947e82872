#include "http/stall_guard.h"

namespace http {

StallGuard::StallGuard(int windowMs, Clock::time_point start)
    : window_(std::chrono::milliseconds(windowMs)) {
    marks_[0] = {start, 0};
    count_ = 1;
}

void StallGuard::Record(Clock::time_point now, std::size_t bytes) {
    total_ += static_cast<std::int64_t>(bytes);
    // Marks at or below total - kMinBytesPerWindow can no longer bound any window that ends
    // from now on: the bytes after them already fill it.
    while (count_ > 0 && marks_[head_].total <= total_ - kMinBytesPerWindow) {
        head_ = (head_ + 1) % kCapacity;
        --count_;
    }
    if (count_ == kCapacity) {  // cannot happen (each mark adds a byte); keep the newest
        head_ = (head_ + 1) % kCapacity;
        --count_;
    }
    marks_[(head_ + count_) % kCapacity] = {now, total_};
    ++count_;
}

StallGuard::Clock::time_point StallGuard::Deadline() const {
    // The oldest mark still above total - kMinBytesPerWindow: once a window no longer holds
    // it, that window holds fewer than kMinBytesPerWindow bytes.
    return marks_[head_].at + window_;
}

int StallGuard::RemainingMs(Clock::time_point now) const {
    const auto left = Deadline() - now;
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(ms);
}

}  // namespace http
