#include "transfer/retry_wait.h"

#include <windows.h>

#include "transfer/run_end.h"

namespace transfer {

SystemRetryEnv::SystemRetryEnv(HANDLE stop)
    : stop_(stop),
      state_((static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ GetTickCount64() ^
             reinterpret_cast<std::uintptr_t>(this)) {}

bool SystemRetryEnv::Wait(Millis ms) {
    HANDLE events[2];
    DWORD count = 0;
    for (const HANDLE h : {RunEndEvent(), stop_}) {
        if (h != nullptr) {
            events[count++] = h;
        }
    }
    const DWORD bound = ms.count() <= 0 ? 0 : static_cast<DWORD>(ms.count());
    if (count == 0) {
        // No event could be made: the wait still ends, only not early.
        Sleep(bound);
        return true;
    }
    switch (WaitForMultipleObjects(count, events, FALSE, bound)) {
        case WAIT_TIMEOUT:
            return true;
        case WAIT_FAILED:
            // Not a cancel: the events could not be waited on, so the pause is kept in full
            // without them.
            Sleep(bound);
            return true;
        default:
            return false;  // one of the events is set
    }
}

double SystemRetryEnv::Jitter() {
    // splitmix64: jitter only spreads retries apart; it guards nothing.
    unsigned long long z = state_.fetch_add(0x9E3779B97F4A7C15ull) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
}

}  // namespace transfer
