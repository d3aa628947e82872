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

// The bound on a transfer that moves, but far too slowly ever to finish: a server that sends a
// kibibyte just before each StallGuard window ends passes that guard for ever. Every window of
// `windowMs` that ends now and starts after `start` must bring bytesPerSecond * windowMs / 1000
// bytes; before a whole window has passed, the first one is the bound. Arrivals less than a
// 64th of the window apart share one mark (the later time), so the bound comes at most that
// much late, never early, and the marks stay few however small the arrivals.
class RateFloor {
  public:
    using Clock = std::chrono::steady_clock;

    // bytesPerSecond or windowMs <= 0: no floor (the deadline never comes).
    RateFloor(std::int64_t bytesPerSecond, int windowMs, Clock::time_point start);

    // `bytes` (> 0) arrived at `now`.
    void Record(Clock::time_point now, std::size_t bytes);
    // The moment after which, with nothing more received, the window's average is below the
    // floor.
    Clock::time_point Deadline() const;
    // Milliseconds from `now` to the deadline, rounded up, at most INT_MAX; 0 once it has passed.
    int RemainingMs(Clock::time_point now) const;

  private:
    struct Mark {
        Clock::time_point first;  // the first arrival it holds
        Clock::time_point at;     // the last
        std::int64_t total;       // bytes received up to and including `at`
    };
    static constexpr std::size_t kSlices = 64;
    // Marks at least a slice apart, all within one window while the floor holds (plus the
    // start mark and one more); when full the oldest goes, which only moves the bound later.
    static constexpr std::size_t kCapacity = kSlices + 2;

    std::int64_t needed_ = 0;  // bytes per window; 0: no floor
    Clock::duration window_;
    Clock::duration slice_;
    std::int64_t total_ = 0;
    std::array<Mark, kCapacity> marks_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace http
