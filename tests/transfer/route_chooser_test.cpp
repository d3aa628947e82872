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

// What every payload's next attempt races, as routes are found dead, work again, or all die.
TEST(RouteChooser, DeadRoutesAreSkippedByEveryLaterAttempt) {
    const ProxyRoute a{"127.0.0.7", 3128};
    const ProxyRoute b{"127.0.0.8", 3128};
    const ProxyRoute direct{};
    enum class Act { kDead, kWorked, kRefused };
    const struct {
        const char* label;
        Act act;
        ProxyRoute route;
        const char* order;
    } steps[] = {
        {"the first proxy dead", Act::kDead, a, "proxy 127.0.0.8:3128, direct"},
        {"the second too", Act::kDead, b, "direct"},
        {"direct too: every route not refused again", Act::kDead, direct,
         "proxy 127.0.0.7:3128, proxy 127.0.0.8:3128, direct"},
        {"the second answers: it first, the others still dead", Act::kWorked, b,
         "proxy 127.0.0.8:3128"},
        {"it dies again: all again, from the one that last worked", Act::kDead, b,
         "proxy 127.0.0.8:3128, direct, proxy 127.0.0.7:3128"},
        {"a refused one never comes back", Act::kRefused, a, "proxy 127.0.0.8:3128, direct"},
    };
    RouteChooser plan({a, b, direct});
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        switch (step.act) {
            case Act::kDead:
                plan.Dead(step.route);
                break;
            case Act::kWorked:
                plan.Worked(step.route);
                break;
            case Act::kRefused:
                plan.Refused(step.route);
                break;
        }
        EXPECT_EQ(Order(plan), step.order);
    }
}

// A proxy list of any length costs at most kMaxProxyRoutes route delays before direct.
TEST(RouteChooser, KeepsTheFirstProxiesAndDirect) {
    http::RouteList many;
    for (std::uint16_t port = 1; port <= 20; ++port) {
        many.push_back(ProxyRoute{"10.0.0.1", port});
    }
    many.push_back(ProxyRoute{});
    const RouteChooser plan(many);
    ASSERT_EQ(plan.routes().size(), transfer::kMaxProxyRoutes + 1);
    EXPECT_EQ(plan.routes()[transfer::kMaxProxyRoutes - 1], many[transfer::kMaxProxyRoutes - 1]);
    EXPECT_TRUE(plan.routes().back().direct());
}

TEST(RouteChooser, NoRoutesMeansDirect) {
    const RouteChooser plan({});
    EXPECT_EQ(Order(plan), "direct");
}

}  // namespace
