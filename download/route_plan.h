// The ways to the download host (through the user's proxy, or direct) and which one to try
// first: the one that last worked, shared by every payload of the install.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace download {

struct Route {
    std::string proxyHost;  // empty: direct
    std::uint16_t proxyPort = 0;

    bool direct() const { return proxyHost.empty(); }
    // "direct", or "proxy:HOST:PORT", for the log.
    std::string Describe() const;
    bool operator==(const Route&) const = default;
};

class RoutePlan {
  public:
    // `routes` in the system's order of preference; none means direct only.
    explicit RoutePlan(std::vector<Route> routes);

    // The routes one attempt tries in turn: the one that last worked first, then the others in
    // order, leaving out those refused for good.
    std::vector<Route> ForAttempt() const;
    // An answer came through `route`: later attempts start with it.
    void Worked(const Route& route);
    // `route` asked for credentials (407): we have none to give, so it is never tried again.
    void Refused(const Route& route);

  private:
    mutable std::mutex lock_;
    std::vector<Route> routes_;
    std::vector<bool> refused_;
    std::size_t preferred_ = 0;
};

}  // namespace download
