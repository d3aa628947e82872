#include "transfer/retry_wait.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "win32/scoped_win.h"

namespace transfer {

namespace {

// Manual reset: once set, it stays set for the rest of the process.
HANDLE CancelEvent() {
    static const win::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return event.get();
}

// The signals of the installs under way, given once the run ends. Never freed: a worker may
// still hold one while the process ends.
struct RunSignals {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE released = CONDITION_VARIABLE_INIT;
    bool ended = false;
    std::vector<http::CancelSignal*> held;
};
RunSignals& Signals() {
    static RunSignals* const signals = new RunSignals;
    return *signals;
}

}  // namespace

void CancelRetryWaits() {
    {
        // Marked ended before any wait wakes, so whatever ends now knows why.
        RunSignals& s = Signals();
        const win::ExclusiveLock hold(s.lock);
        s.ended = true;
        for (http::CancelSignal* signal : s.held) {
            signal->Cancel();
        }
    }
    SetEvent(CancelEvent());
}

HANDLE RetryCancelEvent() {
    return CancelEvent();
}

bool RunEnded() {
    RunSignals& s = Signals();
    const win::ExclusiveLock hold(s.lock);
    return s.ended;
}

EndsWithTheRun::EndsWithTheRun(http::CancelSignal* signal) : signal_(signal) {
    RunSignals& s = Signals();
    const win::ExclusiveLock hold(s.lock);
    if (s.ended) {
        signal_->Cancel();
    }
    s.held.push_back(signal_);
}

EndsWithTheRun::~EndsWithTheRun() {
    RunSignals& s = Signals();
    {
        const win::ExclusiveLock hold(s.lock);
        s.held.erase(std::find(s.held.begin(), s.held.end(), signal_));
    }
    WakeAllConditionVariable(&s.released);
}

bool AwaitTransfersEnded(Millis bound) {
    RunSignals& s = Signals();
    const ULONGLONG end =
        GetTickCount64() + static_cast<ULONGLONG>(std::max<long long>(bound.count(), 0));
    const win::ExclusiveLock hold(s.lock);
    while (!s.held.empty()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= end ||
            (!SleepConditionVariableSRW(&s.released, &s.lock, static_cast<DWORD>(end - now), 0) &&
             GetLastError() != ERROR_TIMEOUT)) {
            break;
        }
    }
    return s.held.empty();
}

SystemRetryEnv::SystemRetryEnv(HANDLE stop)
    : stop_(stop),
      state_((static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ GetTickCount64() ^
             reinterpret_cast<std::uintptr_t>(this)) {}

bool SystemRetryEnv::Wait(Millis ms) {
    HANDLE events[2];
    DWORD count = 0;
    for (const HANDLE h : {CancelEvent(), stop_}) {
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
