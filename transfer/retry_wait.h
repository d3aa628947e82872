// Real time for the transfer retries: waits that the end of the installer cuts short.
#pragma once

#include <windows.h>

#include <atomic>

#include "http/cancel_signal.h"
#include "transfer/payload_fetch.h"

namespace transfer {

// Ends every retry wait at once, and every later one before it starts, and cuts every transfer
// under way through its signal (EndsWithTheRun): the installer's dialog has ended, so nobody
// waits for the install any more.
void CancelRetryWaits();
// The event CancelRetryWaits sets, for other waits of the install to end with it (null when none
// could be made).
HANDLE RetryCancelEvent();
// Whether CancelRetryWaits has been called.
bool RunEnded();

// Holds an install's cancel signal for CancelRetryWaits to give, so its transfers end as
// cancelled, logged as such, rather than cut by Winsock's cleanup or the process's end. Given at
// once when the run has already ended.
class EndsWithTheRun {
  public:
    explicit EndsWithTheRun(http::CancelSignal* signal);
    ~EndsWithTheRun();
    EndsWithTheRun(const EndsWithTheRun&) = delete;
    EndsWithTheRun& operator=(const EndsWithTheRun&) = delete;

  private:
    http::CancelSignal* signal_;
};

// Waits at most `bound` for every signal held by an EndsWithTheRun to be let go: after
// CancelRetryWaits, the install's threads then have ended and said so in the log. True when
// none is held any more.
bool AwaitTransfersEnded(Millis bound);

class SystemRetryEnv final : public RetryEnv {
  public:
    // Waits end early on CancelRetryWaits, and on `stop` (an event; may be null) too.
    explicit SystemRetryEnv(HANDLE stop = nullptr);
    Clock::time_point Now() override { return Clock::now(); }
    bool Wait(Millis ms) override;
    double Jitter() override;

  private:
    HANDLE stop_;
    std::atomic<unsigned long long> state_;  // the ranges of a split payload draw from it at once
};

}  // namespace transfer
