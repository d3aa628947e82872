// A big payload in several ranges at once, against a path-routed server that answers each
// Range as asked, or does not: the file is always the payload's one version, byte for byte.
#include "transfer/split_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fetch_fakes.h"
#include "support/payload_server.h"

namespace {

using http::Cause;
using testing_support::Ok200;
using testing_support::Partial206;
using testing_support::PayloadServer;
using testing_support::Reply;
using testing_support::Seen;
using transfer::FetchOutcome;
using transfer::PayloadTarget;
using transfer_testing::Body;
using transfer_testing::Budget;
using transfer_testing::FakeEnv;
using transfer_testing::MemorySink;

const std::string kOld = Body(1300000, 5);  // the object a stale first answer is of
const std::string kNew = Body(1300000, 6);  // the payload's pinned version
const std::string kPath = "/zh/tovek/big";

// Split above 256 KiB, into up to 4 ranges of at least 64 KiB, in blocks of 64 KiB.
transfer::SplitPolicy Policy() {
    transfer::SplitPolicy policy;
    policy.threshold = 256 << 10;
    policy.smallestRange = 64 << 10;
    policy.block = 64 << 10;
    return policy;
}

// The staged file in memory, written at any place from any thread.
class MemoryStore final : public transfer::RangeStore {
  public:
    explicit MemoryStore(const std::string& expected)
        : expected_(expected), bytes_(expected.size(), '\0'), written_(expected.size(), false) {}
    bool WriteAt(std::int64_t offset, const char* data, std::size_t len) override {
        const std::lock_guard<std::mutex> hold(lock_);
        const auto at = static_cast<std::size_t>(offset);
        if (at + len > bytes_.size()) {
            return false;
        }
        bytes_.replace(at, len, data, len);
        std::fill(written_.begin() + static_cast<std::ptrdiff_t>(at),
                  written_.begin() + static_cast<std::ptrdiff_t>(at + len), true);
        return true;
    }
    bool Verify() override {
        const std::lock_guard<std::mutex> hold(lock_);
        verified.push_back(bytes_);
        return std::all_of(written_.begin(), written_.end(), [](bool w) { return w; }) &&
               bytes_ == expected_;
    }
    void Reset() override {
        const std::lock_guard<std::mutex> hold(lock_);
        std::fill(written_.begin(), written_.end(), false);
        ++resets;
    }
    std::vector<std::string> verified;  // what the file held each time it was checked
    int resets = 0;

  private:
    std::mutex lock_;
    std::string expected_;
    std::string bytes_;
    std::vector<bool> written_;
};

// "bytes=N-" as N; -1 for none.
std::int64_t From(const std::string& range) {
    return range.starts_with("bytes=") ? std::stoll(range.substr(6)) : -1;
}

// The object as a server that serves ranges answers it: the whole with Accept-Ranges, a range
// asked under its tag as a 206, under another tag the whole again.
Reply Serve(const Seen& seen, const std::string& body, const std::string& tag) {
    const std::string quoted = "\"" + tag + "\"";
    const std::string etag = "ETag: " + quoted + "\r\n";
    const std::int64_t from = From(seen.range);
    if (from < 0 || seen.ifRange != quoted) {
        return {Ok200(body, "Accept-Ranges: bytes\r\n" + etag)};
    }
    return {Partial206(body, static_cast<std::size_t>(from), etag)};
}

class Lines final : public transfer::AttemptObserver {
  public:
    void Attempted(const transfer::AttemptRecord& r) override {
        const std::lock_guard<std::mutex> hold(lock_);
        attempts.push_back(transfer::DescribeAttempt(r));
    }
    void Noted(const std::string& line) override {
        const std::lock_guard<std::mutex> hold(lock_);
        notes.push_back(line);
    }
    bool Noted(const char* text) {
        const std::lock_guard<std::mutex> hold(lock_);
        return std::any_of(notes.begin(), notes.end(), [text](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
    std::vector<std::string> attempts, notes;

  private:
    std::mutex lock_;
};

// Counts what the ranges' answers have done (come, or sent their first bytes), for an answer
// that waits for it.
class RangeArrivals {
  public:
    void Came() {
        const std::lock_guard<std::mutex> hold(lock_);
        ++count_;
        came_.notify_all();
    }
    // Bounded: a split that never starts lets the test go on, and fail.
    void AwaitCount(int n) {
        std::unique_lock<std::mutex> hold(lock_);
        came_.wait_for(hold, std::chrono::seconds(5), [this, n] { return count_ >= n; });
    }

  private:
    std::mutex lock_;
    std::condition_variable came_;
    int count_ = 0;
};

std::size_t BodyAt(const Reply& r) {
    return r.bytes.find("\r\n\r\n") + 4;
}

// The first answer held after its head and 64 KiB until `n` ranges have told `ranges`, and a
// moment more for the client to take what they sent: the first range cannot reach its end
// before the others have begun (or been refused), and go on over them.
void HoldFirst(Reply& r, RangeArrivals& ranges, int n) {
    r.pauseAt = BodyAt(r) + (64 << 10);
    r.pause = [&ranges, n] {
        ranges.AwaitCount(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
}

// A range's answer that tells `ranges` once its head and first body byte are out.
void TellFirstBytes(Reply& r, RangeArrivals& ranges) {
    r.pauseAt = BodyAt(r) + 1;
    r.pause = [&ranges] { ranges.Came(); };
}

struct Fetched {
    FetchOutcome outcome;
    std::string file;  // what the payload's file holds at the end
    std::vector<Seen> seen;
    int mostAtOnce = 0;
    std::vector<transfer::Millis> waits;
};

// How many requests asked for the whole file, from zero.
long Whole(const std::vector<Seen>& seen) {
    return std::count_if(seen.begin(), seen.end(), [](const Seen& s) { return s.range.empty(); });
}

// One payload fetched from `server` with `slots` extra connections, the file's pinned version
// being `expected`.
Fetched Fetch(PayloadServer& server, const std::string& address, const std::string& expected,
              int slots, Lines& lines, transfer::SplitPolicy policy = Policy(),
              http::CancelSignal* given = nullptr, transfer::UnsplitHosts* unsplit = nullptr) {
    server.Start();
    MemorySink whole(expected);
    MemoryStore store(expected);
    transfer::ConnectionSlots free(slots);
    transfer::SplitSetup setup{policy, &free, &store, unsplit};
    PayloadTarget target;
    target.where.host = address;
    target.where.path = kPath;
    target.size = static_cast<std::int64_t>(expected.size());
    target.name = "big";
    target.split = &setup;
    http::CancelSignal cancel;  // as an install gives one: never given unless the test's own
    target.cancel = given != nullptr ? given : &cancel;
    FakeEnv env;
    transfer::TransferRetryPolicy retry;
    Fetched run;
    run.outcome =
        transfer::FetchPayload(target, whole, retry, env, Budget(env, retry.budget), &lines, 3000);
    run.waits = env.waits;
    server.Stop();
    run.seen = server.seen(kPath);
    run.mostAtOnce = server.mostAtOnce();
    // Split, the file is the store's; on one connection, the whole sink's.
    run.file = !whole.verified.empty() && whole.verified.back() == expected ? whole.bytes
               : !store.verified.empty()                                    ? store.verified.back()
                                                                            : whole.bytes;
    EXPECT_EQ(free.free(), slots) << "every slot given back";
    return run;
}

TEST(SplitFetch, ASplitPayloadIsByteExact) {
    PayloadServer server("127.44.22.1");
    RangeArrivals ranges;
    server.SetResponder(kPath, [&ranges](const Seen& s, std::size_t) {
        Reply r = Serve(s, kNew, "v1");
        if (From(s.range) < 0) {
            HoldFirst(r, ranges, 3);  // so that every range brings its own part
        } else {
            TellFirstBytes(r, ranges);
        }
        return r;
    });
    Lines lines;
    const Fetched run = Fetch(server, "127.44.22.1", kNew, 3, lines);
    EXPECT_EQ(run.outcome.cause, Cause::kOk) << http::CauseName(run.outcome.cause);
    EXPECT_TRUE(run.file == kNew);
    EXPECT_TRUE(lines.Noted("split payload=big ranges=4 at=0,"))
        << testing::PrintToString(lines.notes);
    int ranged = 0;
    for (const Seen& s : run.seen) {
        if (!s.range.empty()) {
            ++ranged;
            EXPECT_EQ(s.ifRange, "\"v1\"") << "every range under the first answer's tag";
        }
    }
    EXPECT_GE(ranged, 3);
    EXPECT_LE(run.mostAtOnce, 4) << "the first connection and the three slots";
}

// Whether any two requests were under way at the same moment, as the server saw them: one
// arrived before the other's connection was closed.
bool InFlightTogether(const std::vector<Seen>& seen) {
    for (std::size_t i = 0; i < seen.size(); ++i) {
        for (std::size_t j = i + 1; j < seen.size(); ++j) {
            if (seen[i].start < seen[j].end && seen[j].start < seen[i].end) {
                return true;
            }
        }
    }
    return false;
}

TEST(SplitFetch, TheConnectionsNeverPassTheSlots) {
    PayloadServer server("127.44.22.2");
    RangeArrivals ranges;
    server.SetResponder(kPath, [&ranges](const Seen& s, std::size_t) {
        Reply r = Serve(s, kNew, "v1");
        if (From(s.range) < 0) {
            // The first answer holds its body after its head and 64 KiB until a range has come,
            // so the first connection and a range are surely in flight together.
            r.pauseAt = r.bytes.find("\r\n\r\n") + 4 + (64 << 10);
            r.pause = [&ranges] { ranges.AwaitCount(1); };
        } else {
            ranges.Came();
        }
        return r;
    });
    Lines lines;
    const Fetched run = Fetch(server, "127.44.22.2", kNew, 1, lines);
    EXPECT_EQ(run.outcome.cause, Cause::kOk);
    EXPECT_EQ(run.file, kNew);
    EXPECT_TRUE(lines.Noted("ranges=2 ")) << testing::PrintToString(lines.notes);
    EXPECT_TRUE(InFlightTogether(run.seen)) << "a range under way beside the first connection";
    EXPECT_EQ(run.mostAtOnce, 2) << "the first connection and the one slot, never more";
}

// The install ends while the first range is done and the others stall: the payload's signal
// reaches every range's connection at once, and nothing waits for their stalls.
TEST(SplitFetch, ThePayloadsSignalEndsTheRangesAtOnce) {
    PayloadServer server("127.44.22.4");
    RangeArrivals ranges;
    server.SetResponder(kPath, [&ranges](const Seen& s, std::size_t) {
        Reply r = Serve(s, kNew, "v1");
        if (From(s.range) > 0) {
            TellFirstBytes(r, ranges);
            r.cutAt = BodyAt(r) + 1000;
            r.holdMs = 20000;  // far past the io time-out: only the signal ends it early
        } else {
            HoldFirst(r, ranges, 3);
        }
        return r;
    });
    http::CancelSignal install;
    std::chrono::steady_clock::time_point given;
    // Three ranges at the start, and a fourth that the first connection's end takes over: by
    // then only the ranges are under way.
    std::thread ending([&] {
        ranges.AwaitCount(4);
        given = std::chrono::steady_clock::now();
        install.Cancel();
    });
    Lines lines;
    const Fetched run = Fetch(server, "127.44.22.4", kNew, 3, lines, Policy(), &install);
    const auto ended = std::chrono::steady_clock::now();
    ending.join();
    EXPECT_EQ(run.outcome.cause, Cause::kCancelled) << http::CauseName(run.outcome.cause);
    EXPECT_TRUE(lines.Noted("take-over r")) << testing::PrintToString(lines.notes);
    EXPECT_LT(ended - given, std::chrono::milliseconds(2000)) << "the ranges ended with it";
    EXPECT_FALSE(lines.Noted(" ended ")) << "a cancel is no split failure";
}

TEST(SplitFetch, AResetInOneRangeIsResumedOnItsOwn) {
    PayloadServer server("127.44.22.3");
    std::mutex lock;
    bool cut = false;
    RangeArrivals ranges;
    server.SetResponder(kPath, [&](const Seen& s, std::size_t) {
        Reply r = Serve(s, kNew, "v1");
        if (From(s.range) < 0) {
            HoldFirst(r, ranges, 3);
            return r;
        }
        TellFirstBytes(r, ranges);
        const std::lock_guard<std::mutex> hold(lock);
        if (!cut) {
            cut = true;
            r.cutAt = BodyAt(r) + 30000;
        }
        return r;
    });
    Lines lines;
    const Fetched run = Fetch(server, "127.44.22.3", kNew, 3, lines);
    EXPECT_EQ(run.outcome.cause, Cause::kOk) << http::CauseName(run.outcome.cause);
    EXPECT_EQ(run.file, kNew);
    // Four ranges asked for, one of them once more from where its cut left it.
    std::vector<std::int64_t> froms;
    for (const Seen& s : run.seen) {
        froms.push_back(From(s.range));
    }
    EXPECT_EQ(std::count(froms.begin(), froms.end(), -1), 1) << "one whole request, the first";
    EXPECT_GE(froms.size(), 5u) << testing::PrintToString(froms);
    EXPECT_FALSE(lines.Noted(" ended "));
}

TEST(SplitFetch, WhatCouldMixTwoVersionsEndsTheRangesAndTheFileComesAgainFromZero) {
    const struct {
        const char* label;
        // As the log names the lie: its cause, and the lying answer's status and Content-Range.
        const char* ended;
        // The answer to a range request of the old object (n: the request's number).
        Reply (*range)(const Seen&);
    } cases[] = {
        {"the object replaced: a range of another version",
         "cause=validator-changed status=206 status-line=\"HTTP/1.1 206 Partial Content\" "
         "content-range=\"bytes ",
         [](const Seen& s) {
             return Reply{
                 Partial206(kNew, static_cast<std::size_t>(From(s.range)), "ETag: \"v2\"\r\n")};
         }},
        {"a 200 to a range request",
         "cause=range-mismatch status=200 status-line=\"HTTP/1.1 200 OK\" content-range=\"\" "
         "content-length=1300000 body=\"",
         [](const Seen&) { return Reply{Ok200(kNew, "ETag: \"v2\"\r\n")}; }},
        {"a Content-Range at another offset",
         "cause=range-mismatch status=206 status-line=\"HTTP/1.1 206 Partial Content\" "
         "content-range=\"bytes ",
         [](const Seen& s) {
             return Reply{Partial206(kOld, static_cast<std::size_t>(From(s.range)) + 1000,
                                     "ETag: \"v1\"\r\n")};
         }},
        // The total the server sent, not the pinned size, is what the log shows.
        {"another total",
         "cause=size-mismatch status=206 status-line=\"HTTP/1.1 206 Partial Content\" "
         "content-range=\"bytes ",
         [](const Seen& s) {
             return Reply{Partial206(kOld + "x", static_cast<std::size_t>(From(s.range)),
                                     "ETag: \"v1\"\r\n")};
         }},
    };
    int n = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string address = "127.44.22." + std::to_string(++n);
        PayloadServer server(address);
        std::mutex lock;
        int whole = 0;
        RangeArrivals ranges;
        server.SetResponder(kPath, [&](const Seen& s, std::size_t) {
            if (From(s.range) < 0) {
                const std::lock_guard<std::mutex> hold(lock);
                // The first whole answer is of the old object, held until the lies have come;
                // the next of the payload's.
                if (++whole > 1) {
                    return Serve(s, kNew, "v2");
                }
                Reply first = Serve(s, kOld, "v1");
                HoldFirst(first, ranges, 3);
                return first;
            }
            ranges.Came();
            return c.range(s);
        });
        Lines lines;
        const Fetched run = Fetch(server, address, kNew, 3, lines);
        EXPECT_EQ(run.outcome.cause, Cause::kOk) << http::CauseName(run.outcome.cause);
        EXPECT_EQ(run.file, kNew) << "never a mix of two versions";
        EXPECT_TRUE(lines.Noted(c.ended)) << testing::PrintToString(lines.notes);
        EXPECT_EQ(lines.Noted("-1300000/1300001\" content-length="),
                  std::string(c.label) == "another total");
        EXPECT_TRUE(lines.Noted(": the payload again from zero on one connection"));
        EXPECT_EQ(whole, 2) << "fetched again from zero, once";
    }
}

TEST(SplitFetch, AServerThatServesNoRangesGetsOneConnection) {
    PayloadServer server("127.44.22.20");
    server.SetResponder(kPath, [](const Seen&, std::size_t) {
        return Reply{Ok200(kNew, "ETag: \"v1\"\r\n")};  // no Accept-Ranges
    });
    Lines lines;
    const Fetched run = Fetch(server, "127.44.22.20", kNew, 3, lines);
    EXPECT_EQ(run.outcome.cause, Cause::kOk);
    EXPECT_EQ(run.file, kNew);
    EXPECT_EQ(run.seen.size(), 1u);
    EXPECT_TRUE(lines.notes.empty());
}

TEST(SplitFetch, AFinishedRangeTakesOverHalfOfTheLargestStillRunning) {
    PayloadServer server("127.44.22.21");
    RangeArrivals ranges;
    server.SetResponder(kPath, [&ranges](const Seen& s, std::size_t) {
        Reply r = Serve(s, kNew, "v1");
        if (From(s.range) < 0) {
            HoldFirst(r, ranges, 1);
        } else if (From(s.range) < 700000) {
            // The second range is slow after its first bytes: the first ends before it has got far.
            r.pauseAt = BodyAt(r) + 1000;
            r.pause = [&ranges] {
                ranges.Came();
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            };
        }
        return r;
    });
    Lines lines;
    transfer::SplitPolicy policy = Policy();
    policy.maxRanges = 2;
    const Fetched run = Fetch(server, "127.44.22.21", kNew, 3, lines, policy);
    EXPECT_EQ(run.outcome.cause, Cause::kOk);
    EXPECT_EQ(run.file, kNew);
    EXPECT_TRUE(lines.Noted("take-over r1 at=")) << testing::PrintToString(lines.notes);
}

// The range requests refused, by status or at once by the connection, while the whole file is
// served to a plain GET: the split ends and the first connection, its answer held until the
// refusals have come, goes on with it to the end. Nothing is fetched again, no range is retried
// (a Retry-After is not waited for), and the log names what ended the split.
TEST(SplitFetch, ARangeRefusedLeavesTheFileToTheFirstConnection) {
    const struct {
        const char* label;
        Reply refusal;
        const char* ended;  // as the log says it
    } cases[] = {
        {"403", Reply{testing_support::Status("403 Forbidden")}, "cause=status status=403"},
        {"416",
         Reply{testing_support::Status("416 Range Not Satisfiable",
                                       "Content-Range: bytes */1300000\r\n")},
         "cause=status status=416"},
        {"429 with Retry-After",
         Reply{testing_support::Status("429 Too Many Requests", "Retry-After: 30\r\n")},
         "cause=status status=429"},
        // A server that takes one connection per client: the others are reset at once.
        {"reset before an answer", Reply{"", 0, 0}, "cause="},
    };
    int n = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string address = "127.44.22." + std::to_string(++n);
        RangeArrivals ranges;
        auto server = std::make_unique<PayloadServer>(address);
        server->SetResponder(kPath, [&](const Seen& s, std::size_t) {
            if (From(s.range) >= 0) {
                ranges.Came();
                return c.refusal;
            }
            // Held until the first refusal: the split ends there, and the other ranges may
            // be cut before they have asked.
            Reply first = Serve(s, kNew, "v1");
            HoldFirst(first, ranges, 1);
            return first;
        });
        Lines lines;
        transfer::UnsplitHosts unsplit;
        const Fetched run = Fetch(*server, address, kNew, 3, lines, Policy(), nullptr, &unsplit);
        server.reset();
        EXPECT_EQ(run.outcome.cause, Cause::kOk)
            << http::CauseName(run.outcome.cause) << testing::PrintToString(lines.attempts);
        EXPECT_TRUE(run.file == kNew);
        EXPECT_EQ(Whole(run.seen), 1) << "never from zero again";
        std::vector<std::int64_t> froms;
        for (const Seen& s : run.seen) {
            froms.push_back(From(s.range));
        }
        std::sort(froms.begin(), froms.end());
        EXPECT_EQ(std::adjacent_find(froms.begin(), froms.end()), froms.end())
            << "no range asked for twice: " << testing::PrintToString(lines.attempts);
        EXPECT_LE(run.seen.size(), 4u) << "the first request, and one for each range at most";
        EXPECT_GE(run.outcome.attempts, static_cast<int>(run.seen.size()))
            << "the payload's attempts, its ranges' included";
        EXPECT_TRUE(lines.Noted(c.ended)) << testing::PrintToString(lines.notes);
        EXPECT_TRUE(lines.Noted(("the first connection goes on alone to the end; host " + address +
                                 " is not split again in this run")
                                    .c_str()));
        EXPECT_FALSE(lines.Noted("again from zero"));
        EXPECT_TRUE(unsplit.Holds(address));
        EXPECT_TRUE(std::none_of(run.waits.begin(), run.waits.end(), [](transfer::Millis w) {
            return w.count() >= 1000;
        })) << "no range waited to be retried";
        // The next payload from that host, in the same run: one connection from the start.
        PayloadServer again(address);
        again.SetResponder(kPath, [](const Seen& s, std::size_t) { return Serve(s, kNew, "v1"); });
        Lines later;
        const Fetched next = Fetch(again, address, kNew, 3, later, Policy(), nullptr, &unsplit);
        EXPECT_EQ(next.outcome.cause, Cause::kOk);
        EXPECT_EQ(next.seen.size(), 1u);
        EXPECT_TRUE(later.notes.empty()) << testing::PrintToString(later.notes);
    }
}

// The first range is done and its connection closed when a range's retry is refused: the
// first connection asks for the rest at once, from the first byte no range has brought.
TEST(SplitFetch, ARangeRefusedAfterTheFirstRangeEndedIsResumedByTheFirstConnection) {
    PayloadServer server("127.44.22.40");
    RangeArrivals began;  // the third range's first bytes are out
    std::mutex lock;
    int atCut = 0;                      // requests from where the third range was cut
    const std::int64_t third = 589824;  // the third range's start, in blocks of 64 KiB
    server.SetResponder(kPath, [&](const Seen& s, std::size_t) {
        Reply r = Serve(s, kNew, "v1");
        if (From(s.range) == third) {
            // Cut after 1000 bytes once the first range is surely done.
            TellFirstBytes(r, began);
            r.cutAt = BodyAt(r) + 1000;
            r.holdMs = 1000;
        } else if (From(s.range) == third + 1000) {
            const std::lock_guard<std::mutex> hold(lock);
            if (++atCut == 1) {
                return Reply{testing_support::Status("403 Forbidden")};  // its retry
            }
        } else {
            // Every other answer waits for it, so that none goes on over the third range.
            HoldFirst(r, began, 1);
        }
        return r;
    });
    Lines lines;
    const Fetched run = Fetch(server, "127.44.22.40", kNew, 3, lines);
    EXPECT_EQ(run.outcome.cause, Cause::kOk) << http::CauseName(run.outcome.cause);
    EXPECT_EQ(run.file, kNew);
    EXPECT_EQ(Whole(run.seen), 1) << testing::PrintToString(lines.attempts)
                                  << testing::PrintToString(lines.notes);
    EXPECT_TRUE(lines.Noted("ended r2 cause=status status=403"))
        << testing::PrintToString(lines.notes);
    const auto attempted = [&lines](const std::string& text) {
        return std::any_of(lines.attempts.begin(), lines.attempts.end(),
                           [&](const std::string& a) { return a.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(attempted("attempt payload=big n=1 ")) << testing::PrintToString(lines.attempts);
    EXPECT_TRUE(attempted(" cause=part-done status=200 "));
    EXPECT_TRUE(
        attempted("attempt payload=big n=2 route=direct address=127.44.22.40 range=590824- "
                  "cause=ok status=206 "));
}

// A location that cuts every connection after a few kilobytes: the payload's cap of attempts
// holds for its first connection and every range together.
TEST(SplitFetch, TheAttemptCapCountsEveryRange) {
    PayloadServer server("127.44.22.41");
    server.SetResponder(kPath, [](const Seen& s, std::size_t) {
        Reply r = Serve(s, kNew, "v1");
        r.cutAt = BodyAt(r) + 3000;
        return r;
    });
    Lines lines;
    const Fetched run = Fetch(server, "127.44.22.41", kNew, 3, lines);
    EXPECT_NE(run.outcome.cause, Cause::kOk);
    EXPECT_EQ(run.outcome.attempts, 40);
    // An attempt cut off by the payload's end before its request went out is counted too.
    EXPECT_LE(run.seen.size(), 40u) << "one cap of 40, not 40 for each range";
}

// A split starts only where every range can carry the first answer's own tag.
TEST(SplitFetch, ATagTooLongForARangeRequestStartsNoSplit) {
    const struct {
        std::size_t tagLength;
        bool split;
    } cases[] = {{100, true}, {1200, false}};
    int n = 44;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tagLength);
        const std::string address = "127.44.22." + std::to_string(++n);
        const std::string tag(c.tagLength, 't');
        PayloadServer server(address);
        server.SetResponder(kPath,
                            [&tag](const Seen& s, std::size_t) { return Serve(s, kNew, tag); });
        Lines lines;
        const Fetched run = Fetch(server, address, kNew, 3, lines);
        EXPECT_EQ(run.outcome.cause, Cause::kOk);
        EXPECT_EQ(run.file, kNew);
        EXPECT_EQ(lines.Noted("split payload=big ranges="), c.split)
            << testing::PrintToString(lines.notes);
        EXPECT_EQ(lines.Noted("not started: the validator does not fit a range request"), !c.split);
        for (const Seen& s : run.seen) {
            EXPECT_EQ(s.ifRange, s.range.empty() ? "" : "\"" + tag + "\"")
                << "no range without its tag";
        }
    }
}

}  // namespace
