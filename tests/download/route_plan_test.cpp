#include "download/route_plan.h"

#include <gtest/gtest.h>

namespace {

using download::Route;
using download::RoutePlan;

std::string Order(const RoutePlan& plan) {
    std::string out;
    for (const Route& r : plan.ForAttempt()) {
        out += (out.empty() ? "" : ", ") + r.Describe();
    }
    return out;
}

TEST(RoutePlan, TheRouteThatWorkedGoesFirstAndARefusedOneIsDropped) {
    const Route proxy{"127.0.0.7", 3128};
    const Route other{"proxy2.example", 8080};
    RoutePlan plan({proxy, other, Route{}});
    EXPECT_EQ(Order(plan), "proxy:127.0.0.7:3128, proxy:proxy2.example:8080, direct");
    plan.Worked(Route{});
    EXPECT_EQ(Order(plan), "direct, proxy:127.0.0.7:3128, proxy:proxy2.example:8080");
    plan.Refused(proxy);
    EXPECT_EQ(Order(plan), "direct, proxy:proxy2.example:8080");
    plan.Worked(other);
    EXPECT_EQ(Order(plan), "proxy:proxy2.example:8080, direct");
    // A route the plan does not hold changes nothing.
    plan.Worked(Route{"elsewhere", 1});
    EXPECT_EQ(Order(plan), "proxy:proxy2.example:8080, direct");
}

TEST(RoutePlan, NoRoutesMeansDirect) {
    const RoutePlan plan({});
    EXPECT_EQ(Order(plan), "direct");
}

}  // namespace
