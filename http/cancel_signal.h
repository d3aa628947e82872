// Ending transfers from another thread at once: a blocked receive or send does not look at
// flags, so the signal interrupts every socket registered with it (net::Interrupt: shut down,
// and on Windows every call under way on it cancelled).
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "net/socket.h"

namespace http {

class CancelSignal {
  public:
    // From now on every registered socket is interrupted and every later Register fails.
    void Cancel();
    bool cancelled() const;
    // Raised by Cancel, for waits that no socket can cut short (a look-up, a connect under way
    // on Windows, where a shutdown does not end it): they look at it every few milliseconds.
    const std::atomic<bool>* flag() const { return &raised_; }

    // Used by the client around the life of a socket; false (and nothing registered) once
    // cancelled, so the caller ends the transfer. The socket must stay open until Unregister
    // has returned: Cancel may act on it until then.
    bool Register(net::NativeSocket s);
    void Unregister(net::NativeSocket s);

    // From now on Cancel gives `follower` too (at once when this one has been given already),
    // until Unfollow: the transfers of a part of a job end with the whole. A follower never
    // leads this one, directly or not.
    void Follow(CancelSignal* follower);
    void Unfollow(CancelSignal* follower);

  private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::atomic<bool> raised_{false};
    std::vector<net::NativeSocket> active_;
    std::vector<CancelSignal*> followers_;
};

// Keeps one socket registered for as long as it lives (a null signal registers nothing).
class CancelRegistration {
  public:
    CancelRegistration(CancelSignal* signal, net::NativeSocket s)
        : signal_(signal), s_(s), ok_(signal == nullptr || signal->Register(s)) {}
    ~CancelRegistration() {
        if (signal_ != nullptr && ok_) {
            signal_->Unregister(s_);
        }
    }
    CancelRegistration(const CancelRegistration&) = delete;
    CancelRegistration& operator=(const CancelRegistration&) = delete;
    // False when the signal had already been given: end the transfer.
    bool ok() const { return ok_; }

  private:
    CancelSignal* signal_;
    net::NativeSocket s_;
    bool ok_;
};

}  // namespace http
