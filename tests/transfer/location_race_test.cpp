// Download locations whose connects go unanswered ahead of one that answers (run by
// tests/net/host_race_netns.sh, whose router drops every packet to dropped-only.test's one
// address; skipped anywhere else): the good one is reached after the stagger of each dead one,
// not its connect bound, and the dead ones cost none of the payload's attempts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fetch_fakes.h"
#include "http/cancel_signal.h"
#include "support/payload_server.h"
#include "transfer/location_fetch.h"

namespace {

using http::Cause;
using testing_support::Ok200;
using testing_support::PayloadServer;
using transfer::LocationOrder;
using transfer::Target;
using transfer_testing::Body;
using transfer_testing::Budget;
using transfer_testing::FakeEnv;
using transfer_testing::MemorySink;
using Clock = std::chrono::steady_clock;

constexpr char kServer[] = "127.41.3.1";
const std::string kBody = Body(50000, 5);

// Keeps what the fetch reports while it runs. Locations are turned into their log text on arrival,
// so the tests match the same wording that DescribeLocation gives the log.
class Lines final : public transfer::AttemptObserver {
  public:
    void Attempted(const transfer::AttemptRecord&) override { ++attempts; }
    void Located(const transfer::LocationRecord& r) override {
        locations.push_back(transfer::DescribeLocation(r));
    }
    void Noted(const std::string& line) override { notes.push_back(line); }
    int attempts = 0;
    std::vector<std::string> locations, notes;
};

// All the bases share one host and differ only in the path, /d0/, /d1/ and so on, which lets a
// test tell from a record which location it belongs to.
std::vector<Target> Dead(int n) {
    std::vector<Target> bases;
    for (int i = 0; i < n; ++i) {
        bases.push_back(
            *transfer::ParseTarget("http://dropped-only.test/d" + std::to_string(i) + "/"));
    }
    return bases;
}

// The size comes from kBody, so it agrees with what the server sends and the sink expects. The
// target holds only a pointer to the signal, which must outlive the fetch; null means no cancel.
transfer::PayloadTarget Payload(http::CancelSignal* cancel) {
    transfer::PayloadTarget target;
    target.size = static_cast<std::int64_t>(kBody.size());
    target.name = "f";
    target.cancel = cancel;
    return target;
}

bool InNamespace() {
    // Only the variable's presence counts; its value is not read.
    return std::getenv("TOVEK_IN_RACE_NETNS") != nullptr;
}

TEST(LocationRace, TwentyUnansweredLocationsAheadOfAGoodOneCostItsStaggersAndNoAttempt) {
    // GTEST_SKIP returns from the function it stands in, so each test body needs its own check.
    if (!InNamespace()) {
        GTEST_SKIP() << "needs the namespace of host_race_netns.sh";
    }
    PayloadServer good(kServer);
    ASSERT_TRUE(good.listening());
    // The served path is the good base's path followed by the payload name "f".
    good.Set("/zh/tovek/f", {{Ok200(kBody)}});
    good.Start();
    std::vector<Target> bases = Dead(20);
    bases.push_back(*transfer::ParseTarget(std::string("http://") + kServer + "/zh/tovek/"));
    LocationOrder order(bases);
    MemorySink sink(kBody);
    Lines lines;
    FakeEnv env;
    const transfer::TransferRetryPolicy policy;
    const Clock::time_point start = Clock::now();
    const transfer::FetchOutcome outcome = transfer::FetchFromLocations(
        Payload(nullptr), "f", order, sink, policy, env, Budget(env, policy.budget), &lines);
    // Taken before the server stops, so its shutdown does not count towards the bounds below.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    good.Stop();
    EXPECT_EQ(outcome.cause, Cause::kOk);
    EXPECT_EQ(sink.bytes, kBody);
    EXPECT_EQ(outcome.attempts, 1);
    EXPECT_EQ(lines.attempts, 1);
    // Twenty staggers of half a second, and the one connect: far below one connect bound.
    EXPECT_GE(took.count(), 20 * 500 - 100);
    // With 20 * 500 = 10000 ms of staggers, the accepted window runs from 9900 up to 13000 ms.
    EXPECT_LT(took.count(), 20 * 500 + 3000);
    ASSERT_EQ(lines.locations.size(), 21u);
    // Records are expected in the order of the locations, the dead ones first and the winner last,
    // each dead one with no attempt charged to it.
    for (int i = 0; i < 20; ++i) {
        EXPECT_NE(lines.locations[static_cast<std::size_t>(i)].find(
                      "/d" + std::to_string(i) +
                      "/ outcome=unreached cause=connect-timeout status=0 attempts=0"),
                  std::string::npos)
            << lines.locations[static_cast<std::size_t>(i)];
    }
    EXPECT_NE(lines.locations.back().find("outcome=ok cause=ok status=200 attempts=1"),
              std::string::npos);
    // A single note means a single race held all 21 locations.
    ASSERT_EQ(lines.notes.size(), 1u);
    EXPECT_NE(
        lines.notes[0].find("reach payload=f raced=21 won=http://127.41.3.1/zh/tovek/ cause=ok"),
        std::string::npos)
        << lines.notes[0];
}

TEST(LocationRace, CancelEndsARaceOfPendingConnectsAtOnce) {
    if (!InNamespace()) {
        GTEST_SKIP() << "needs the namespace of host_race_netns.sh";
    }
    LocationOrder order(Dead(8));
    MemorySink sink(kBody);
    Lines lines;
    FakeEnv env;
    http::CancelSignal cancel;
    const transfer::TransferRetryPolicy policy;
    // At half a second's stagger, 1200 ms falls after the connects begun at 0, 500 and 1000 ms, so
    // the cancel meets several pending ones with more locations still waiting their turn.
    std::thread esc([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        cancel.Cancel();
    });
    const Clock::time_point start = Clock::now();
    const transfer::FetchOutcome outcome = transfer::FetchFromLocations(
        Payload(&cancel), "f", order, sink, policy, env, Budget(env, policy.budget), &lines);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // The thread uses cancel by reference, and destroying a joinable std::thread terminates the
    // process, so the join comes before the test can end.
    esc.join();
    EXPECT_EQ(outcome.cause, Cause::kCancelled);
    EXPECT_EQ(outcome.attempts, 0);
    EXPECT_LT(took.count(), 1200 + 200);
    // The streamed element is evaluated only when the check fails, and then the list has a first
    // entry.
    EXPECT_TRUE(lines.locations.empty()) << lines.locations[0];
}

TEST(LocationRace, UnansweredEverywhereEndsAfterTheRetryPolicysRaces) {
    if (!InNamespace()) {
        GTEST_SKIP() << "needs the namespace of host_race_netns.sh";
    }
    LocationOrder order(Dead(3));
    MemorySink sink(kBody);
    Lines lines;
    FakeEnv env;
    const transfer::TransferRetryPolicy policy;
    const Clock::time_point start = Clock::now();
    // The last argument shortens the connect bound to 800 ms, which keeps five full races near
    // four seconds.
    const transfer::FetchOutcome outcome = transfer::FetchFromLocations(
        Payload(nullptr), "f", order, sink, policy, env, Budget(env, policy.budget), &lines, 800);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_EQ(outcome.cause, Cause::kConnectTimedOut);
    // Here the outcome counts the five races against the retry policy, while the observer sees no
    // attempt because no connect was answered.
    EXPECT_EQ(outcome.attempts, 5);
    EXPECT_EQ(lines.attempts, 0);
    // Five races of one connect bound each, whatever the number of locations.
    EXPECT_GE(took.count(), 5 * 800 - 100);
    // Five races of 800 ms make 4000 ms; a bound spent on each of the 3 locations in turn would
    // take 12000 ms and fail here.
    EXPECT_LT(took.count(), 5 * 800 + 2000);
    // One note per race, also for races that nobody won.
    EXPECT_EQ(lines.notes.size(), 5u);
}

}  // namespace
