// The connect race over made-up address lists: no look-up, every address on this machine.
#include "net/connect_race.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"

namespace {

using net::Endpoint;
using net::RaceFailure;
using testing_support::DroppingAddress;
using testing_support::LoopbackBlock;
using testing_support::LoopbackServer;
using testing_support::Script;

// Each address of a list is one of this block.
constexpr LoopbackBlock kServers{testing_support::kPortableRange, 2};

Endpoint At(const std::string& host, unsigned short port = 80) {
    Endpoint e;
    EXPECT_TRUE(net::MakeEndpoint(host.c_str(), port, e)) << host;
    return e;
}

std::vector<std::string> Texts(const std::vector<Endpoint>& endpoints) {
    std::vector<std::string> texts;
    for (const Endpoint& e : endpoints) {
        texts.push_back(net::AddressText(e));
    }
    return texts;
}

TEST(InterleaveFamilies, Table) {
    const struct {
        const char* label;
        std::vector<std::string> given;
        std::vector<std::string> ordered;
    } cases[] = {
        {"IPv6 first",
         {"2001:db8::1", "2001:db8::2", "10.0.0.1", "10.0.0.2"},
         {"2001:db8::1", "10.0.0.1", "2001:db8::2", "10.0.0.2"}},
        {"IPv4 first",
         {"10.0.0.1", "2001:db8::1", "2001:db8::2", "2001:db8::3"},
         {"10.0.0.1", "2001:db8::1", "2001:db8::2", "2001:db8::3"}},
        {"uneven",
         {"2001:db8::1", "10.0.0.1", "10.0.0.2", "10.0.0.3", "2001:db8::2"},
         {"2001:db8::1", "10.0.0.1", "2001:db8::2", "10.0.0.2", "10.0.0.3"}},
        {"one family", {"10.0.0.2", "10.0.0.1"}, {"10.0.0.2", "10.0.0.1"}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Endpoint> given;
        for (const std::string& text : c.given) {
            given.push_back(At(text));
        }
        EXPECT_EQ(Texts(net::InterleaveFamilies(given)), c.ordered);
    }
    std::vector<Endpoint> many(net::kMaxRaceAddresses + 5, At("10.0.0.1"));
    EXPECT_EQ(net::InterleaveFamilies(many).size(), net::kMaxRaceAddresses);
}

// A port on the IPv6 loopback that refuses at once: bound, never listening, and held for the
// test so nothing else can take it.
class RefusingIpv6Port {
  public:
    RefusingIpv6Port() {
        Endpoint any = At("::1", 0);
        net::Socket s(any);
        if (!s.valid() ||
            bind(s.native(), reinterpret_cast<const sockaddr*>(&any.address), any.length) != 0) {
            return;
        }
        socklen_t length = sizeof endpoint_.address;
        if (getsockname(s.native(), reinterpret_cast<sockaddr*>(&endpoint_.address), &length) !=
            0) {
            return;
        }
        endpoint_.length = length;
        socket_ = std::move(s);
    }
    bool ready() const { return socket_.valid(); }
    const Endpoint& endpoint() const { return endpoint_; }

  private:
    net::WinsockSession winsock_;
    net::Socket socket_;
    Endpoint endpoint_;
};

enum class Kind {
    kServing,
    kRefusing,
    kRefusingIpv6,
    kDropping,
    // Dropping until half a second into the race, then answering.
    kAnsweringLate,
};

struct RaceCase {
    const char* label;
    std::vector<Kind> list;
    int timeoutMs;
    int winner;  // -1: none
    RaceFailure failure;
    int attempts;
    int minMs;  // the race cannot have been shorter (attempts are staggered)
};

TEST(ConnectRace, MadeUpLists) {
    constexpr int kBoundMs = 8000;
    const RaceCase cases[] = {
        {"refused IPv6, then IPv4",
         {Kind::kRefusingIpv6, Kind::kServing},
         kBoundMs,
         1,
         RaceFailure::kNone,
         2,
         0},
        {"dropped, then one that answers",
         {Kind::kDropping, Kind::kServing},
         kBoundMs,
         1,
         RaceFailure::kNone,
         2,
         net::kAttemptDelayMs},
        {"two dropped, then one that answers",
         {Kind::kDropping, Kind::kDropping, Kind::kServing},
         kBoundMs,
         2,
         RaceFailure::kNone,
         3,
         2 * net::kAttemptDelayMs},
        {"the first answers: no second attempt",
         {Kind::kServing, Kind::kDropping},
         kBoundMs,
         0,
         RaceFailure::kNone,
         1,
         0},
        {"every address refuses",
         {Kind::kRefusing, Kind::kRefusingIpv6},
         kBoundMs,
         -1,
         RaceFailure::kRefused,
         2,
         0},
        {"dropped until the bound", {Kind::kDropping}, 600, -1, RaceFailure::kTimedOut, 1, 600},
        {"refused and dropped",
         {Kind::kRefusing, Kind::kDropping},
         600,
         -1,
         RaceFailure::kTimedOut,
         2,
         600},
        {"no address", {}, kBoundMs, -1, RaceFailure::kFailed, 0, 0},
        // The second attempt starts only because the first is still pending, and is refused at
        // once, long before the first's SYN is sent again: the race must wait on for it.
        {"refused while an earlier one is pending, which then connects",
         {Kind::kAnsweringLate, Kind::kRefusing},
         kBoundMs,
         0,
         RaceFailure::kNone,
         2,
         net::kAttemptDelayMs},
    };
    int n = 1;
    for (const RaceCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Endpoint> endpoints;
        std::vector<std::unique_ptr<LoopbackServer>> servers;
        std::vector<std::unique_ptr<DroppingAddress>> dropping;
        std::vector<std::unique_ptr<RefusingIpv6Port>> refusing;
        std::vector<DroppingAddress*> late;
        for (const Kind kind : c.list) {
            const std::string host = kServers.Address(n++);
            switch (kind) {
                case Kind::kServing:
                    servers.push_back(std::make_unique<LoopbackServer>(host));
                    ASSERT_TRUE(servers.back()->listening());
                    servers.back()->Start(Script{});
                    endpoints.push_back(At(host));
                    break;
                case Kind::kRefusing:  // nothing listens there
                    endpoints.push_back(At(host));
                    break;
                case Kind::kRefusingIpv6:
                    refusing.push_back(std::make_unique<RefusingIpv6Port>());
                    if (!refusing.back()->ready()) {
                        GTEST_SKIP() << "no IPv6 loopback";
                    }
                    endpoints.push_back(refusing.back()->endpoint());
                    break;
                case Kind::kDropping:
                case Kind::kAnsweringLate:
                    dropping.push_back(std::make_unique<DroppingAddress>(host));
                    ASSERT_TRUE(dropping.back()->ready());
                    endpoints.push_back(dropping.back()->endpoint());
                    if (kind == Kind::kAnsweringLate) {
                        late.push_back(dropping.back().get());
                    }
                    break;
            }
        }
        // Room for the late ones half a second after the race starts: after their first SYN
        // has been dropped and before it is sent again.
        std::atomic<bool> racing{false};
        std::thread opener;
        if (!late.empty()) {
            opener = std::thread([&] {
                for (int i = 0; i < 1000 && !racing.load(); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                for (DroppingAddress* address : late) {
                    address->MakeRoom();
                }
            });
        }
        const auto begin = std::chrono::steady_clock::now();
        racing = true;
        net::RaceResult result = net::ConnectRace(endpoints, c.timeoutMs);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - begin)
                            .count();
        if (opener.joinable()) {
            opener.join();
        }
        EXPECT_EQ(result.socket.valid(), c.winner >= 0);
        if (c.winner >= 0) {
            EXPECT_EQ(result.winner, static_cast<std::size_t>(c.winner));
        }
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.attempts, c.attempts);
        EXPECT_GE(ms, c.minMs - 20);
        // Never the whole bound when an address answers; never much beyond it when none does.
        EXPECT_LT(ms, c.winner >= 0 ? c.timeoutMs / 2 : c.timeoutMs + 2000);
        result.socket.reset();  // lets the server's wait for a request end
        for (const auto& server : servers) {
            server->Finish();
        }
    }
}

// Races over routes, each a look-up of its first hop: a route's addresses as the look-up gives
// them, the routes started a route delay apart in order, or at once when those before failed.
TEST(RaceRoutes, Table) {
    enum class Hop { kServing, kRefusing, kDropping, kNoName };
    using F = RaceFailure;
    constexpr int kBoundMs = 8000;
    const struct {
        const char* label;
        std::vector<Hop> routes;
        int timeoutMs;
        int winner;  // -1: none
        std::vector<F> failures;
        F failure;
        int minMs;
        int maxMs;
    } rows[] = {
        // Each dead route costs a route delay, not the connect bound: bounded however many.
        {"four routes that drop everything, then one that answers",
         {Hop::kDropping, Hop::kDropping, Hop::kDropping, Hop::kDropping, Hop::kServing},
         kBoundMs,
         4,
         {F::kTimedOut, F::kTimedOut, F::kTimedOut, F::kTimedOut, F::kNone},
         F::kNone,
         4 * net::kRouteDelayMs,
         4 * net::kRouteDelayMs + 1500},
        {"refused and unresolvable routes hand over at once",
         {Hop::kRefusing, Hop::kNoName, Hop::kServing},
         kBoundMs,
         2,
         {F::kRefused, F::kNoAddress, F::kNone},
         F::kNone,
         0,
         net::kRouteDelayMs},
        {"the first route answers: the next is not tried",
         {Hop::kServing, Hop::kDropping},
         kBoundMs,
         0,
         {F::kNone, F::kNone},
         F::kNone,
         0,
         net::kRouteDelayMs},
        {"every route fails: the last one's failure",
         {Hop::kRefusing, Hop::kNoName},
         kBoundMs,
         -1,
         {F::kRefused, F::kNoAddress},
         F::kNoAddress,
         0,
         net::kRouteDelayMs},
        {"dropped until the bound",
         {Hop::kDropping, Hop::kDropping},
         1200,
         -1,
         {F::kTimedOut, F::kTimedOut},
         F::kTimedOut,
         1200,
         1200 + 1500},
    };
    const net::WinsockSession winsock;  // rows without a server of their own
    int n = 100;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<std::unique_ptr<LoopbackServer>> servers;
        std::vector<std::unique_ptr<DroppingAddress>> dropping;
        std::vector<net::Lookup> lookups;
        lookups.reserve(row.routes.size());
        for (const Hop hop : row.routes) {
            const std::string host = kServers.Address(n++);
            switch (hop) {
                case Hop::kServing:
                    servers.push_back(std::make_unique<LoopbackServer>(host));
                    ASSERT_TRUE(servers.back()->listening());
                    servers.back()->Start(Script{});
                    break;
                case Hop::kDropping:
                    dropping.push_back(std::make_unique<DroppingAddress>(host));
                    ASSERT_TRUE(dropping.back()->ready());
                    break;
                case Hop::kRefusing:
                    break;
                case Hop::kNoName:
                    // A label over 63 bytes: refused by the resolver, no query sent.
                    lookups.push_back(net::Lookup::Start(std::string(70, 'x') + ".invalid", "80"));
                    continue;
            }
            lookups.push_back(net::Lookup::Start(host, "80"));
        }
        std::vector<const net::Lookup*> routes;
        for (const net::Lookup& lookup : lookups) {
            routes.push_back(&lookup);
        }
        const auto begin = std::chrono::steady_clock::now();
        net::RouteRaceResult result = net::RaceRoutes(routes, net::RaceTiming{row.timeoutMs});
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - begin)
                            .count();
        EXPECT_EQ(result.socket.valid(), row.winner >= 0);
        if (row.winner >= 0) {
            EXPECT_EQ(result.route, static_cast<std::size_t>(row.winner));
        } else {
            EXPECT_EQ(result.failure, row.failure);
        }
        EXPECT_EQ(result.failures, row.failures);
        EXPECT_GE(ms, row.minMs - 20);
        EXPECT_LT(ms, row.maxMs);
        result.socket.reset();
        for (const auto& server : servers) {
            server->Finish();
        }
    }
}

// The install ended: a race over routes that lead nowhere stops within a few checks of its flag.
TEST(RaceRoutes, StopsWhenTheFlagIsRaised) {
    DroppingAddress dropping(kServers.Address(120));
    ASSERT_TRUE(dropping.ready());
    const net::Lookup lookup = net::Lookup::Start(kServers.Address(120), "80");
    std::atomic<bool> stop{false};
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    const auto begin = std::chrono::steady_clock::now();
    const net::RouteRaceResult result = net::RaceRoutes({&lookup}, net::RaceTiming{8000}, &stop);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - begin)
                        .count();
    raiser.join();
    EXPECT_FALSE(result.socket.valid());
    EXPECT_EQ(result.failure, RaceFailure::kStopped);
    EXPECT_LT(ms, 300 + 10 * net::kStopCheckMs);
}

}  // namespace
