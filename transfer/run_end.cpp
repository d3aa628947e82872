#include "transfer/run_end.h"

#include <algorithm>
#include <vector>

#include "win32/scoped_win.h"

namespace transfer {

namespace {

// Manual reset: once set, it stays set for the rest of the process.
HANDLE EndEvent() {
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

void EndRun() {
    {
        // Marked ended before any wait wakes, so whatever ends now knows why.
        RunSignals& s = Signals();
        const win::ExclusiveLock hold(s.lock);
        s.ended = true;
        for (http::CancelSignal* signal : s.held) {
            signal->Cancel();
        }
    }
    SetEvent(EndEvent());
}

HANDLE RunEndEvent() {
    return EndEvent();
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

}  // namespace transfer
