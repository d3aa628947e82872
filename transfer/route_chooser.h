// Which way to the download host an attempt tries first: the one that last worked, shared by
// every payload of the install (the ways themselves come from http/proxy_rules.h).
#pragma once

#include <mutex>
#include <vector>

#include "transfer/proxy_rules.h"

namespace transfer {

class RouteChooser {
  public:
    // `routes` in the system's order of preference; none means direct only.
    explicit RouteChooser(http::RouteList routes);

    // The routes one attempt tries in turn: the one that last worked first, then the others in
    // order, leaving out those refused for good.
    http::RouteList ForAttempt() const;
    // An answer came through `route`: later attempts start with it.
    void Worked(const http::ProxyRoute& route);
    // `route` asked for credentials (407): we have none to give, so it is never tried again.
    void Refused(const http::ProxyRoute& route);

  private:
    mutable std::mutex lock_;
    http::RouteList routes_;
    std::vector<bool> refused_;
    std::size_t preferred_ = 0;
};

}  // namespace transfer
