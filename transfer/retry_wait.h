// Real time for the transfer retries: waits that the end of the installer cuts short.
#pragma once

#include <windows.h>

#include "transfer/payload_fetch.h"

namespace transfer {

// Ends every retry wait at once, and every later one before it starts: the installer's dialog
// has ended, so nobody waits for the install any more.
void CancelRetryWaits();
// The event CancelRetryWaits sets, for other waits of the install to end with it (null when none
// could be made).
HANDLE RetryCancelEvent();

class SystemRetryEnv final : public RetryEnv {
  public:
    // Waits end early on CancelRetryWaits, and on `stop` (an event; may be null) too.
    explicit SystemRetryEnv(HANDLE stop = nullptr);
    Clock::time_point Now() override { return Clock::now(); }
    bool Wait(Millis ms) override;
    double Jitter() override;

  private:
    HANDLE stop_;
    unsigned long long state_;
};

}  // namespace transfer
