// A name look-up that the caller may stop waiting for. getaddrinfo blocks for as long as the
// resolver takes (every server asked in turn, seconds each), and no system we run on cancels one
// under way everywhere (Windows' GetAddrInfoExCancel is Windows 8 and later, and Wine's does
// nothing), so the look-up runs on a thread of its own: an install that ends, or a route that
// another one beat, stops waiting at once, and the thread frees what it holds whenever the
// resolver answers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/socket.h"

namespace net {

class Lookup {
  public:
    enum class State { kPending, kDone, kFailed };

    // No look-up: kFailed.
    Lookup() = default;
    // Starts resolving host:service for a TCP stream of any family. A numeric address is
    // answered at once, without a thread; so is everything when no thread can be had.
    static Lookup Start(const std::string& host, const std::string& service);

    State state() const;
    // Waits at most timeoutMs for the look-up to end; its state then.
    State WaitFor(int timeoutMs) const;
    // Once kDone: the addresses as the resolver gave them (at least one).
    std::vector<Endpoint> endpoints() const;

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace net
