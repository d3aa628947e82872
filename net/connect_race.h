// Connecting to a host through every address it has, raced as RFC 8305 describes: an address
// that leads nowhere (an IPv6 route that drops everything, a refusing server) costs a
// quarter-second, not the whole connect bound.
#pragma once

#include <cstddef>
#include <vector>

#include "net/socket.h"

namespace net {

// RFC 8305 5: the recommended Connection Attempt Delay.
inline constexpr int kAttemptDelayMs = 250;

// At most this many addresses are tried. It keeps every pending connect within one select
// set on Windows (FD_SETSIZE is 64 there); a host has far fewer.
inline constexpr std::size_t kMaxRaceAddresses = 32;

// Orders addresses for the race (RFC 8305 4): the families take turns, starting with the
// family of the first address; within a family the given order stays. At most
// kMaxRaceAddresses are kept.
std::vector<Endpoint> InterleaveFamilies(const std::vector<Endpoint>& endpoints);

// The entries of a look-up in the order InterleaveFamilies gives.
std::vector<Endpoint> RaceOrder(const AddressList& list);

// Why no connection came of a race.
enum class RaceFailure {
    kNone,
    kRefused,   // every address refused
    kTimedOut,  // at least one attempt timed out, or was still pending at the bound
    kFailed,    // every attempt failed, at least one otherwise (unreachable, no socket, ...)
};

struct RaceResult {
    Socket socket;           // connected and blocking; invalid when no attempt connected
    std::size_t winner = 0;  // the index of the endpoint it is connected to
    RaceFailure failure = RaceFailure::kNone;
    int attempts = 0;  // connects started
};

// Connects to the endpoints in the given order: one attempt, then the next after
// attemptDelayMs while earlier ones are still pending, or at once when all of them have
// failed. The first to connect wins and the others are closed; after timeoutMs from the start
// every attempt still pending is given up. An empty list fails with kFailed.
RaceResult ConnectRace(const std::vector<Endpoint>& endpoints, int timeoutMs,
                       int attemptDelayMs = kAttemptDelayMs);

}  // namespace net
