// The bound on a transfer that trickles: per-wait time-outs alone let a server that sends a
// byte just before each time-out hold the client for ever.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace http {

// Fewer than this many bytes in any window of the time-out means the transfer has stalled.
inline constexpr std::int64_t kMinBytesPerWindow = 1024;

// Tracks received bytes against a sliding window: the transfer is alive while every window of
// `windowMs` that ends now and starts after `start` saw at least kMinBytesPerWindow bytes.
// Before any window has passed the first one is the bound, so a response (its header block
// included) must bring its first kMinBytesPerWindow bytes within one window of `start`.
class StallGuard {
  public:
    using Clock = std::chrono::steady_clock;

    StallGuard(int windowMs, Clock::time_point start);

    // `bytes` (> 0) arrived at `now`.
    void Record(Clock::time_point now, std::size_t bytes);
    // The moment after which, with nothing more received, the transfer counts as stalled.
    Clock::time_point Deadline() const;
    // Milliseconds from `now` to the deadline, rounded up; 0 once it has passed.
    int RemainingMs(Clock::time_point now) const;

  private:
    struct Mark {
        Clock::time_point at;
        std::int64_t total;  // bytes received up to and including this arrival
    };
    // Arrivals whose total is still within the last kMinBytesPerWindow bytes: each adds at
    // least one byte, so there are never more than this many (plus the start mark).
    static constexpr std::size_t kCapacity = kMinBytesPerWindow + 1;

    Clock::duration window_;
    std::int64_t total_ = 0;
    std::array<Mark, kCapacity> marks_{};
    std::size_t head_ = 0;  // oldest mark
    std::size_t count_ = 0;
};

}  // namespace http
