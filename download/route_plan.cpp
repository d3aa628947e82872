#include "download/route_plan.h"

#include <algorithm>

namespace download {

std::string Route::Describe() const {
    return direct() ? std::string("direct")
                    : "proxy:" + proxyHost + ":" + std::to_string(proxyPort);
}

RoutePlan::RoutePlan(std::vector<Route> routes) : routes_(std::move(routes)) {
    if (routes_.empty()) {
        routes_.push_back(Route{});
    }
    refused_.assign(routes_.size(), false);
}

std::vector<Route> RoutePlan::ForAttempt() const {
    const std::lock_guard<std::mutex> hold(lock_);
    std::vector<Route> order;
    for (std::size_t i = 0; i < routes_.size(); ++i) {
        const std::size_t at = (preferred_ + i) % routes_.size();
        if (!refused_[at]) {
            order.push_back(routes_[at]);
        }
    }
    return order;
}

void RoutePlan::Worked(const Route& route) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto at = std::find(routes_.begin(), routes_.end(), route);
    if (at != routes_.end()) {
        preferred_ = static_cast<std::size_t>(at - routes_.begin());
    }
}

void RoutePlan::Refused(const Route& route) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto at = std::find(routes_.begin(), routes_.end(), route);
    if (at != routes_.end()) {
        refused_[static_cast<std::size_t>(at - routes_.begin())] = true;
    }
}

}  // namespace download
