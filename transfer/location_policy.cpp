#include "transfer/location_policy.h"

#include <utility>

namespace transfer {

namespace {

// The locations of `order` that stand as `wanted`, in that order.
std::vector<std::size_t> Those(const std::vector<std::size_t>& order,
                               const std::vector<Standing>& standing, Standing wanted) {
    std::vector<std::size_t> found;
    for (const std::size_t i : order) {
        if (i < standing.size() && standing[i] == wanted) {
            found.push_back(i);
        }
    }
    return found;
}

// A race over `locations`, or the fetch of the one alone.
LocationStep RaceOrRun(std::vector<std::size_t> locations, bool back,
                       const LocationPolicy& policy) {
    LocationStep step;
    step.back = back;
    if (locations.size() > 1 && policy.maxRaced > 1) {
        if (locations.size() > policy.maxRaced) {
            locations.resize(policy.maxRaced);
        }
        step.kind = LocationStep::Kind::kRace;
    } else {
        locations.resize(1);
        step.kind = LocationStep::Kind::kRun;
    }
    step.locations = std::move(locations);
    return step;
}

}  // namespace

LocationStep NextLocationStep(const std::vector<std::size_t>& order,
                              const std::vector<Standing>& standing, const LocationPolicy& policy) {
    std::vector<std::size_t> fresh = Those(order, standing, Standing::kFresh);
    if (!fresh.empty()) {
        return RaceOrRun(std::move(fresh), false, policy);
    }
    const std::vector<std::size_t> gaveWay = Those(order, standing, Standing::kGaveWay);
    if (!gaveWay.empty()) {
        return RaceOrRun({gaveWay.front()}, true, policy);
    }
    std::vector<std::size_t> unreached = Those(order, standing, Standing::kUnreached);
    if (!unreached.empty()) {
        return RaceOrRun(std::move(unreached), true, policy);
    }
    return {};
}

bool MovedOn(const LocationPolicy& policy, std::int64_t gained) {
    return gained >= policy.minGain;
}

bool GivesWay(const LocationPolicy& policy, int slowInARow) {
    return policy.giveWayAfter > 0 && slowInARow >= policy.giveWayAfter;
}

}  // namespace transfer
