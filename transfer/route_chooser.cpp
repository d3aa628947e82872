#include "transfer/route_chooser.h"

#include <algorithm>

namespace transfer {

RouteChooser::RouteChooser(http::RouteList routes) {
    std::size_t proxies = 0;
    for (http::ProxyRoute& route : routes) {
        if (route.direct() || proxies++ < kMaxProxyRoutes) {
            routes_.push_back(std::move(route));
        }
    }
    if (routes_.empty()) {
        routes_.push_back(http::ProxyRoute{});
    }
    refused_.assign(routes_.size(), false);
    dead_.assign(routes_.size(), false);
}

std::size_t RouteChooser::IndexOf(const http::ProxyRoute& route) const {
    return static_cast<std::size_t>(std::find(routes_.begin(), routes_.end(), route) -
                                    routes_.begin());
}

http::RouteList RouteChooser::ForAttempt() const {
    const std::lock_guard<std::mutex> hold(lock_);
    http::RouteList alive;
    http::RouteList usable;
    for (std::size_t i = 0; i < routes_.size(); ++i) {
        const std::size_t at = (preferred_ + i) % routes_.size();
        if (!refused_[at]) {
            usable.push_back(routes_[at]);
            if (!dead_[at]) {
                alive.push_back(routes_[at]);
            }
        }
    }
    // Every route dead: each gets another chance rather than the install none.
    return alive.empty() ? usable : alive;
}

void RouteChooser::Worked(const http::ProxyRoute& route) {
    const std::lock_guard<std::mutex> hold(lock_);
    const std::size_t at = IndexOf(route);
    if (at < routes_.size()) {
        preferred_ = at;
        dead_[at] = false;
    }
}

void RouteChooser::Refused(const http::ProxyRoute& route) {
    const std::lock_guard<std::mutex> hold(lock_);
    const std::size_t at = IndexOf(route);
    if (at < routes_.size()) {
        refused_[at] = true;
    }
}

void RouteChooser::Dead(const http::ProxyRoute& route) {
    const std::lock_guard<std::mutex> hold(lock_);
    const std::size_t at = IndexOf(route);
    if (at < routes_.size()) {
        dead_[at] = true;
    }
}

}  // namespace transfer
