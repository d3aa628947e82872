// Which ways to the download host an attempt races, and in what order of preference: the one
// that last worked first, those found dead left out, shared by every payload of the install
// (the ways themselves come from transfer/proxy_rules.h).
#pragma once

#include <mutex>
#include <vector>

#include "transfer/proxy_rules.h"

namespace transfer {

// The most proxies of a plan that are ever raced: a proxy script or list that names many (a
// stale or hostile one) costs at most this many route delays before direct, where the plan has
// it, gets its turn.
inline constexpr std::size_t kMaxProxyRoutes = 8;

class RouteChooser {
  public:
    // `routes` in the system's order of preference; none means direct only. Only the first
    // kMaxProxyRoutes proxies are kept, and direct where the plan names it.
    explicit RouteChooser(http::RouteList routes);

    // The routes kept, in the plan's order.
    const http::RouteList& routes() const { return routes_; }
    // The routes one attempt races: the one that last worked first, then the others in order,
    // leaving out those refused for good and those found dead; every route not refused when
    // all of those are dead.
    http::RouteList ForAttempt() const;
    // An answer came through `route`: later attempts start with it, dead or not before.
    void Worked(const http::ProxyRoute& route);
    // `route` asked for credentials (407): we have none to give, so it is never tried again.
    void Refused(const http::ProxyRoute& route);
    // `route` could not be reached, or failed before any answer: left out of every payload's
    // later attempts while another route is alive.
    void Dead(const http::ProxyRoute& route);

  private:
    std::size_t IndexOf(const http::ProxyRoute& route) const;

    mutable std::mutex lock_;
    http::RouteList routes_;
    std::vector<bool> refused_;
    std::vector<bool> dead_;
    std::size_t preferred_ = 0;
};

}  // namespace transfer
