// Connecting to a host through every address it has, raced as RFC 8305 describes: an address
// that leads nowhere (an IPv6 route that drops everything, a refusing server) costs a
// quarter-second, not the whole connect bound.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "net/lookup.h"
#include "net/socket.h"

namespace net {

// RFC 8305 5: the recommended Connection Attempt Delay.
inline constexpr int kAttemptDelayMs = 250;

// Between the routes to one server (through each proxy of the user's, or direct), started in
// the plan's order: twice the delay between one host's addresses, so a first hop that answers
// at all (a proxy on the LAN answers in milliseconds) keeps the plan's preference, while each
// route that leads nowhere costs half a second instead of the whole connect bound.
inline constexpr int kRouteDelayMs = 500;

// At most this many addresses of a host are tried, and at most this many connects are pending
// at once in a race over several routes: every pending connect within one select set on
// Windows (FD_SETSIZE is 64 there). A host has far fewer.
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
    kRefused,    // every address refused
    kTimedOut,   // at least one attempt timed out, or was still pending at the bound
    kFailed,     // every attempt failed, at least one otherwise (unreachable, no socket, ...)
    kNoAddress,  // the first hop's name did not resolve (a race over routes)
    kStopped,    // the stop flag was raised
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

// How a race over several routes is paced.
struct RaceTiming {
    int timeoutMs = 0;  // from the start, for the whole race, look-ups included
    int attemptDelayMs = kAttemptDelayMs;
    int routeDelayMs = kRouteDelayMs;
};

struct RouteRaceResult {
    Socket socket;                 // connected and blocking; invalid when no route connected
    std::size_t route = 0;         // the route it connects through
    Endpoint address;              // the address it is connected to
    std::size_t addressIndex = 0;  // that address's place in its route's race order
    // Each route's failure: kTimedOut too for a route before the winner still trying when it
    // connected (it had a route delay more); kNone for the winner and the routes after it still
    // trying or not yet reached.
    std::vector<RaceFailure> failures;
    // When no route connected: the last route's (the plan's last resort), kStopped when the
    // stop flag ended the race.
    RaceFailure failure = RaceFailure::kNone;
    int attempts = 0;  // connects started
};

// Connects through the first route that can be reached: route i's addresses (its look-up, as it
// ends) are raced as ConnectRace races them, route i starting routeDelayMs after route i - 1
// was due, or at once when every route before it has failed. The first connection wins; of
// those made at the same moment, the earliest route's. A look-up still running when its route
// is due holds up no other route. Ends after timeoutMs, or within kStopCheckMs of *stop being
// raised (stop may be null).
RouteRaceResult RaceRoutes(const std::vector<const Lookup*>& routes, const RaceTiming& timing,
                           const std::atomic<bool>* stop = nullptr);

// How often a race looks at its stop flag and at look-ups that have not ended: neither can wake
// a wait for connects.
inline constexpr int kStopCheckMs = 50;

}  // namespace net
