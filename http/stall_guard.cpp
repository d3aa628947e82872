#include "http/stall_guard.h"

#include <algorithm>

#include "net/deadline.h"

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
    return net::MsUntil(Deadline(), now);
}

RateFloor::RateFloor(std::int64_t bytesPerSecond, int windowMs, Clock::time_point start)
    : window_(std::chrono::milliseconds(windowMs > 0 ? windowMs : 0)),
      slice_(window_ / static_cast<int>(kSlices)) {
    if (bytesPerSecond > 0 && windowMs > 0) {
        needed_ = std::max<std::int64_t>(1, bytesPerSecond * windowMs / 1000);
    }
    marks_[0] = {start, start, 0};
    count_ = 1;
}

void RateFloor::Record(Clock::time_point now, std::size_t bytes) {
    if (needed_ == 0) {
        return;
    }
    total_ += static_cast<std::int64_t>(bytes);
    // As in StallGuard: a mark the bytes after it already fill a window with bounds nothing.
    while (count_ > 0 && marks_[head_].total <= total_ - needed_) {
        head_ = (head_ + 1) % kCapacity;
        --count_;
    }
    if (count_ > 0) {
        Mark& newest = marks_[(head_ + count_ - 1) % kCapacity];
        if (newest.total > 0 && now - newest.first < slice_) {
            newest.at = now;
            newest.total = total_;
            return;
        }
    }
    if (count_ == kCapacity) {
        head_ = (head_ + 1) % kCapacity;
        --count_;
    }
    marks_[(head_ + count_) % kCapacity] = {now, now, total_};
    ++count_;
}

RateFloor::Clock::time_point RateFloor::Deadline() const {
    if (needed_ == 0) {
        return Clock::time_point::max();
    }
    return marks_[head_].at + window_;
}

int RateFloor::RemainingMs(Clock::time_point now) const {
    return net::MsUntil(Deadline(), now);
}

}  // namespace http
