#include "http/cancel_signal.h"

#include <algorithm>

namespace http {

void CancelSignal::Cancel() {
    const std::lock_guard<std::mutex> hold(lock_);
    cancelled_ = true;
    raised_ = true;
    // Interrupted, not closed: its owner unregisters it (under this lock) before closing it,
    // so every value here is still an open socket of that owner's, never a reused handle.
    for (const net::NativeSocket s : active_) {
        net::Interrupt(s);
    }
    // Under this one's lock, so no follower goes away meanwhile (Unfollow takes it too).
    for (CancelSignal* follower : followers_) {
        follower->Cancel();
    }
}

bool CancelSignal::cancelled() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return cancelled_;
}

bool CancelSignal::Register(net::NativeSocket s) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (cancelled_) {
        return false;
    }
    active_.push_back(s);
    return true;
}

void CancelSignal::Unregister(net::NativeSocket s) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto at = std::find(active_.begin(), active_.end(), s);
    if (at != active_.end()) {
        active_.erase(at);
    }
}

void CancelSignal::Follow(CancelSignal* follower) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (cancelled_) {
        follower->Cancel();
        return;
    }
    followers_.push_back(follower);
}

void CancelSignal::Unfollow(CancelSignal* follower) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto at = std::find(followers_.begin(), followers_.end(), follower);
    if (at != followers_.end()) {
        followers_.erase(at);
    }
}

}  // namespace http
