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

// An address whose every connect goes unanswered, as if the network dropped it: its listener
// has a full accept queue (one connection, never accepted, with a backlog of 0), and Linux
// drops a SYN it has no room for. (Windows answers it with a reset instead; these tests run
// on Linux and under Wine on Linux.)
class DroppingAddress {
  public:
    explicit DroppingAddress(const std::string& host) : endpoint_(At(host)) {
        net::Socket listener(endpoint_);
        if (!listener.valid() ||
            bind(listener.native(), reinterpret_cast<const sockaddr*>(&endpoint_.address),
                 endpoint_.length) != 0 ||
            listen(listener.native(), 0) != 0) {
            return;
        }
        net::Socket filler(endpoint_);
        if (!filler.valid() ||
            connect(filler.native(), reinterpret_cast<const sockaddr*>(&endpoint_.address),
                    static_cast<int>(endpoint_.length)) != 0) {
            return;
        }
        listener_ = std::move(listener);
        filler_ = std::move(filler);
    }
    bool ready() const { return listener_.valid(); }
    const Endpoint& endpoint() const { return endpoint_; }
    // Takes the filler off the accept queue: the next SYN that comes (a dropped one sent again,
    // a second after the first) connects.
    void MakeRoom() {
        accepted_ = net::Socket(accept(listener_.native(), nullptr, nullptr));
        // Closed with a reset: a close of ours first would keep the address in TIME_WAIT, and
        // the next run could not listen there for a minute.
        const linger abort{1, 0};
        setsockopt(accepted_.native(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                   sizeof abort);
    }

  private:
    net::WinsockSession winsock_;
    Endpoint endpoint_;
    net::Socket listener_;
    net::Socket accepted_;
    net::Socket filler_;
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

}  // namespace
