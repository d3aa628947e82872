#include "transfer/route_chooser.h"

#include <gtest/gtest.h>

namespace {

using http::ProxyRoute;
using transfer::RouteChooser;

std::string Order(const RouteChooser& plan) {
    std::string out;
    for (const ProxyRoute& r : plan.ForAttempt()) {
        out += (out.empty() ? "" : ", ") + http::DescribeRoute(r);
    }
    return out;
}

TEST(RouteChooser, TheRouteThatWorkedGoesFirstAndARefusedOneIsDropped) {
    const ProxyRoute proxy{"127.0.0.7", 3128};
    const ProxyRoute other{"proxy2.example", 8080};
    RouteChooser plan({proxy, other, ProxyRoute{}});
    EXPECT_EQ(Order(plan), "proxy 127.0.0.7:3128, proxy proxy2.example:8080, direct");
    plan.Worked(ProxyRoute{});
    EXPECT_EQ(Order(plan), "direct, proxy 127.0.0.7:3128, proxy proxy2.example:8080");
    plan.Refused(proxy);
    EXPECT_EQ(Order(plan), "direct, proxy proxy2.example:8080");
    plan.Worked(other);
    EXPECT_EQ(Order(plan), "proxy proxy2.example:8080, direct");
    // A route the plan does not hold changes nothing.
    plan.Worked(ProxyRoute{"elsewhere", 1});
    EXPECT_EQ(Order(plan), "proxy proxy2.example:8080, direct");
}

TEST(RouteChooser, NoRoutesMeansDirect) {
    const RouteChooser plan({});
    EXPECT_EQ(Order(plan), "direct");
}

}  // namespace
