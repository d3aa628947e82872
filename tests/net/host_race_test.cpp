// http::Get to host names whose first address is an IPv6 one that leads nowhere (run by
// host_race_netns.sh, which makes the routes and the names; skipped anywhere else).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/http_client.h"
#include "net/socket.h"
#include "support/loopback_server.h"

namespace {

using http::Cause;
using testing_support::LoopbackServer;
using testing_support::Response200;
using testing_support::Script;

constexpr char kServer[] = "127.41.3.1";

class RecordingSink final : public http::BodySink {
  public:
    bool Write(const char* data, std::size_t len) override {
        bytes.append(data, len);
        return true;
    }
    std::string bytes;
};

TEST(HostRace, FirstAddressLeadsNowhere) {
    if (std::getenv("TOVEK_IN_RACE_NETNS") == nullptr) {
        GTEST_SKIP() << "needs the namespace of host_race_netns.sh";
    }
    const struct {
        const char* host;
        Cause cause;
        int timeoutMs;
    } cases[] = {
        // The default bound: a race that waited for the first address would take 30 s.
        {"dropped.test", Cause::kOk, http::kIoTimeoutMs},
        {"refused.test", Cause::kOk, http::kIoTimeoutMs},
        {"unreachable.test", Cause::kOk, http::kIoTimeoutMs},
        {"dropped-only.test", Cause::kConnectTimedOut, 1500},
        {"refused-only.test", Cause::kConnectRefused, 1500},
        {"unreachable-only.test", Cause::kConnectFailed, 5000},
    };
    const std::string body(5000, 'b');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        {
            // The set-up's premise: the name's first address is the IPv6 one.
            const net::AddressList list = net::Resolve(c.host, "80");
            ASSERT_TRUE(list);
            EXPECT_EQ(list.first()->ai_family, AF_INET6);
        }
        LoopbackServer server(kServer);
        ASSERT_TRUE(server.listening());
        const bool served = c.cause == Cause::kOk;
        if (served) {
            server.Start(Script{{{Response200("", body)}}});
        }
        http::Request request;
        request.target.host = c.host;
        request.target.path = "/f";
        request.expectedSize = static_cast<std::int64_t>(body.size());
        request.timeoutMs = c.timeoutMs;
        RecordingSink sink;
        const auto begin = std::chrono::steady_clock::now();
        const http::Result result = http::Get(request, sink);
        const auto elapsed = std::chrono::steady_clock::now() - begin;
        server.Finish();
        EXPECT_STREQ(http::CauseName(result.cause), http::CauseName(c.cause));
        if (served) {
            EXPECT_EQ(result.address, kServer);
            EXPECT_EQ(sink.bytes, body);
            EXPECT_EQ(server.connections(), 1);
        }
        // Loose: the first address cost at most the delay before the next attempt (or the
        // "no route" answer); nowhere near the bound.
        EXPECT_LT(elapsed, std::chrono::milliseconds(c.timeoutMs / 3 + 5000));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        std::printf("%-22s %-16s %lld ms\n", c.host, http::CauseName(result.cause),
                    static_cast<long long>(ms));
    }
}

}  // namespace
