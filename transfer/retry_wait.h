// Real time for the transfer retries: waits that the end of the installer's run (run_end.h)
// cuts short.
#pragma once

#include <windows.h>

#include <atomic>

#include "transfer/payload_fetch.h"

namespace transfer {

class SystemRetryEnv final : public RetryEnv {
  public:
    // Waits end early once the run ends (EndRun), and on `stop` (an event; may be null) too.
    explicit SystemRetryEnv(HANDLE stop = nullptr);
    Clock::time_point Now() override { return Clock::now(); }
    bool Wait(Millis ms) override;
    double Jitter() override;

  private:
    HANDLE stop_;
    std::atomic<unsigned long long> state_;  // the ranges of a split payload draw from it at once
};

}  // namespace transfer
