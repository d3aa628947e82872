// The end of the installer's run, as the install's waits and transfers see it: once the dialog
// has ended nobody waits for the install any more, so every wait that watches the run's end
// event ends, and every transfer whose signal is held here is cut. Once ended, the run stays
// ended for the rest of the process. Windows only.
#pragma once

#include <windows.h>

#include "http/cancel_signal.h"
#include "transfer/transfer_retry.h"

namespace transfer {

// Ends the run: marks it ended, gives every signal held by an EndsWithTheRun, then sets
// RunEndEvent, so whatever wakes knows why.
void EndRun();
// The event EndRun sets (manual reset), for the install's waits to end with the run (null when
// none could be made).
HANDLE RunEndEvent();
// Whether EndRun has been called.
bool RunEnded();

// Holds an install's cancel signal for EndRun to give, so its transfers end as cancelled,
// logged as such, rather than cut by Winsock's cleanup or the process's end. Given at once when
// the run has already ended.
class EndsWithTheRun {
  public:
    explicit EndsWithTheRun(http::CancelSignal* signal);
    ~EndsWithTheRun();
    EndsWithTheRun(const EndsWithTheRun&) = delete;
    EndsWithTheRun& operator=(const EndsWithTheRun&) = delete;

  private:
    http::CancelSignal* signal_;
};

// Waits at most `bound` for every signal held by an EndsWithTheRun to be let go: after EndRun,
// the install's threads then have ended and said so in the log. True when none is held any
// more.
bool AwaitTransfersEnded(Millis bound);

}  // namespace transfer
