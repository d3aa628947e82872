// The time left until a time point, in the form every bounded wait takes it (poll, a socket's
// time-out, a condition variable): whole milliseconds in an int. Header only, so that net/ and
// http/ share the one clamp.
#pragma once

#include <chrono>
#include <climits>

namespace net {

// Milliseconds from `now` to `at`, rounded up so that a wait never ends before `at`, within
// [0, INT_MAX]: a time point passed gives 0, and one too far to say in an int (the max() that
// stands for "no bound") gives INT_MAX.
inline int MsUntil(std::chrono::steady_clock::time_point at,
                   std::chrono::steady_clock::time_point now) {
    if (at <= now) {
        return 0;
    }
    if (at - now >= std::chrono::milliseconds(INT_MAX)) {
        return INT_MAX;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(at - now).count());
}

}  // namespace net
