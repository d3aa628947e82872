// A name that the resolver never answers: the transfer still ends when the install does (its
// cancel signal) or at its deadline, not at the resolver's own time-out. Run by
// silent_resolver.sh, whose resolv.conf names a server that takes every query and answers none
// for 30 s; elsewhere it skips.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "http/http_client.h"
#include "net/lookup.h"

namespace {

using http::Cause;
using Clock = std::chrono::steady_clock;

class NoSink final : public http::BodySink {
  public:
    bool Write(const char*, std::size_t) override { return true; }
};

TEST(LookupCancel, AnUnansweredLookUpEndsWithTheInstall) {
    if (std::getenv("TOVEK_SILENT_RESOLVER") == nullptr) {
        GTEST_SKIP() << "needs the resolver of silent_resolver.sh";
    }
    const net::WinsockSession winsock;
    constexpr char kName[] = "download.tovek.test";
    // The set-up holds: the look-up is still waiting a second in.
    const net::Lookup probe = net::Lookup::Start(kName, "80");
    ASSERT_EQ(probe.WaitFor(1000), net::Lookup::State::kPending);

    const struct {
        const char* label;
        std::optional<int> cancelAfterMs;
        std::optional<int> deadlineMs;
        Cause cause;
    } rows[] = {
        {"the install ended", 300, std::nullopt, Cause::kCancelled},
        {"the install's deadline", std::nullopt, 300, Cause::kDeadline},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        http::CancelSignal cancel;
        http::Request request;
        request.target.host = kName;
        request.target.path = "/zh/tovek/tovek.exe";
        request.timeoutMs = 20000;
        request.cancel = &cancel;
        const Clock::time_point start = Clock::now();
        if (row.deadlineMs) {
            request.deadline = start + std::chrono::milliseconds(*row.deadlineMs);
        }
        std::thread canceller([&] {
            if (row.cancelAfterMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(*row.cancelAfterMs));
                cancel.Cancel();
            }
        });
        NoSink sink;
        const http::Result result = http::Get(request, sink);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        canceller.join();
        EXPECT_STREQ(http::CauseName(result.cause), http::CauseName(row.cause));
        EXPECT_STREQ(http::CauseName(result.routeFailures.at(0)), http::CauseName(row.cause));
        EXPECT_LT(ms, 1500);
    }
    // The look-ups given up on are still waiting for the resolver; their threads end with it.
    EXPECT_EQ(probe.state(), net::Lookup::State::kPending);
}

}  // namespace
