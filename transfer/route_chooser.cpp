#include "transfer/route_chooser.h"

#include <algorithm>

namespace transfer {

RouteChooser::RouteChooser(http::RouteList routes) : routes_(std::move(routes)) {
    if (routes_.empty()) {
        routes_.push_back(http::ProxyRoute{});
    }
    refused_.assign(routes_.size(), false);
}

http::RouteList RouteChooser::ForAttempt() const {
    const std::lock_guard<std::mutex> hold(lock_);
    http::RouteList order;
    for (std::size_t i = 0; i < routes_.size(); ++i) {
        const std::size_t at = (preferred_ + i) % routes_.size();
        if (!refused_[at]) {
            order.push_back(routes_[at]);
        }
    }
    return order;
}

void RouteChooser::Worked(const http::ProxyRoute& route) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto at = std::find(routes_.begin(), routes_.end(), route);
    if (at != routes_.end()) {
        preferred_ = static_cast<std::size_t>(at - routes_.begin());
    }
}

void RouteChooser::Refused(const http::ProxyRoute& route) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto at = std::find(routes_.begin(), routes_.end(), route);
    if (at != routes_.end()) {
        refused_[static_cast<std::size_t>(at - routes_.begin())] = true;
    }
}

}  // namespace transfer
