#include "transfer/split_fetch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "transfer/range_book.h"
#include "transfer/worker_thread.h"

namespace transfer {

int ConnectionSlots::TakeUpTo(int n) {
    const std::lock_guard<std::mutex> hold(lock_);
    const int taken = std::clamp(n, 0, free_);
    free_ -= taken;
    return taken;
}

void ConnectionSlots::Give(int n) {
    const std::lock_guard<std::mutex> hold(lock_);
    free_ += std::max(n, 0);
}

int ConnectionSlots::free() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return free_;
}

namespace {

using Clock = RetryEnv::Clock;

// The payload's retry environment for a range: its waits also end, within a slice, when the
// split ends or the payload's own signal (which the split's follows) is given.
class RangeEnv final : public RetryEnv {
  public:
    RangeEnv(RetryEnv& inner, const std::atomic<bool>& ended, const http::CancelSignal& signal)
        : inner_(inner), ended_(ended), signal_(signal) {}
    Clock::time_point Now() override { return inner_.Now(); }
    bool Wait(Millis ms) override {
        while (ms.count() > 0) {
            if (Over()) {
                return false;
            }
            const Millis slice = std::min(ms, Millis(50));
            if (!inner_.Wait(slice)) {
                return false;
            }
            ms -= slice;
        }
        return !Over();
    }
    double Jitter() override { return inner_.Jitter(); }

  private:
    bool Over() const { return ended_ || signal_.cancelled(); }

    RetryEnv& inner_;
    const std::atomic<bool>& ended_;
    const http::CancelSignal& signal_;
};

// Keeps `follower` given whenever `leader` is, for as long as it lives (a null leader: never).
class CancelFollowing {
  public:
    CancelFollowing(http::CancelSignal* leader, http::CancelSignal& follower)
        : leader_(leader), follower_(follower) {
        if (leader_ != nullptr) {
            leader_->Follow(&follower_);
        }
    }
    ~CancelFollowing() {
        if (leader_ != nullptr) {
            leader_->Unfollow(&follower_);
        }
    }
    CancelFollowing(const CancelFollowing&) = delete;
    CancelFollowing& operator=(const CancelFollowing&) = delete;

  private:
    http::CancelSignal* leader_;
    http::CancelSignal& follower_;
};

class Split;

// One range as its connection's sink sees it: its bytes go to the store at their place.
class RangeSink final : public ResumableSink {
  public:
    RangeSink(Split& split, std::size_t index) : split_(split), index_(index) {}
    bool Seek(std::int64_t offset) override;
    bool Write(const char* data, std::size_t len) override;
    std::int64_t Wanted() const override;
    std::int64_t size() const override;
    bool Verify() override { return true; }  // the payload is checked as a whole

  private:
    Split& split_;
    std::size_t index_;
};

// How the ranges of a payload ended, for the first connection's Verify.
struct RangesVerdict {
    bool ok = false;
    bool abandoned = false;  // the split is over for this payload
    http::Cause cause = http::Cause::kDigestMismatch;
};

// The ranges of one payload beyond its first connection: the book, their threads, their
// signal, and the steps the payload's driver takes with them. Range 0 is the first
// connection's, written here once the ranges have started.
class Split {
  public:
    Split(ResumableSink& whole, const PayloadTarget& target, SplitSetup& setup,
          const TransferRetryPolicy& policy, RetryEnv& env, ProgressBudget& deadline,
          AttemptObserver* observer, int timeoutMs)
        : whole_(whole),
          target_(target),
          setup_(setup),
          policy_(policy),
          env_(env),
          deadline_(deadline),
          observer_(observer),
          timeoutMs_(timeoutMs) {}
    Split(const Split&) = delete;
    Split& operator=(const Split&) = delete;
    ~Split() { Stop(); }

    // The ranges are under way (or done); only the driver changes it, while the first
    // connection waits for its word and no range runs.
    bool underWay() const { return underWay_; }

    bool StartRanges(const http::AnswerFacts& facts);
    void RunRemainingRanges();
    RangesVerdict AwaitAndVerifyRanges();
    void Abandon(http::Cause cause, const char* why);
    // Every range ended and waited for; the slots given back.
    void Stop() {
        End(http::Cause::kCancelled, "the payload ended");
        AwaitRanges();
    }

    // For the sinks of the ranges (range 0: the first connection's).
    bool ContinuesAt(std::size_t index, std::int64_t offset) const {
        const std::lock_guard<std::mutex> hold(lock_);
        return book_.ContinuesAt(index, offset);
    }
    bool SeekRange(std::size_t index, std::int64_t offset) {
        if (ContinuesAt(index, offset)) {
            return true;
        }
        // Anything else (a 200 from zero) would mix this answer's bytes with the others'.
        End(http::Cause::kRangeMismatch, "a range answered from another offset");
        return false;
    }
    bool WriteRange(std::size_t index, const char* data, std::size_t len) {
        Placement placed;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            placed = book_.Place(index, len);
        }
        // Past the range's end (another took it over meanwhile): that range brings those bytes.
        return placed.length == 0 || setup_.store->WriteAt(placed.offset, data, placed.length);
    }
    std::int64_t WantedOf(std::size_t index) const {
        const std::lock_guard<std::mutex> hold(lock_);
        return book_.Wanted(index);
    }
    std::int64_t PositionOf(std::size_t index) const {
        const std::lock_guard<std::mutex> hold(lock_);
        return book_.at(index).position;
    }

  private:
    // A range on a thread of its own, with one of the slots.
    class Job final : public WorkerThread::Job {
      public:
        Job(Split& split, std::size_t index) : split_(split), index_(index) {}
        void Run() override {
            split_.RunRange(index_);
            // Its connection is free: it takes over part of another, or goes back.
            if (const std::optional<std::size_t> next = split_.TakeOver()) {
                split_.Launch(*next);
            } else {
                split_.setup_.slots->Give();
            }
        }

      private:
        Split& split_;
        std::size_t index_;
    };

    void Note(const std::string& line) {
        if (observer_ != nullptr) {
            observer_->Noted(line);
        }
    }

    std::vector<ByteRange> PlanWithSlots();
    void Launch(std::size_t index);
    void RunRange(std::size_t index);
    std::optional<std::size_t> TakeOver();
    void End(http::Cause cause, const std::string& why);
    bool Over();
    void AwaitRanges();

    ResumableSink& whole_;
    const PayloadTarget& target_;
    SplitSetup& setup_;
    const TransferRetryPolicy& policy_;
    RetryEnv& env_;
    ProgressBudget& deadline_;
    AttemptObserver* observer_;
    int timeoutMs_;

    bool underWay_ = false;
    http::Validators held_;  // the first answer's, every range's If-Range
    // The ranges' connections answer to it; it is given with the payload's own.
    http::CancelSignal signal_;
    CancelFollowing following_{target_.cancel, signal_};
    std::atomic<bool> ended_{false};
    http::Cause endedCause_ = http::Cause::kOk;
    std::string endedWhy_;

    mutable std::mutex lock_;  // book_ and the ending
    RangeBook book_;
    std::mutex threadsLock_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::vector<WorkerThread> threads_;
};

// The plan for as many connections as the slots give, the slots it needs taken; fewer than
// two ranges when the payload is not split now.
std::vector<ByteRange> Split::PlanWithSlots() {
    ConnectionSlots& slots = *setup_.slots;
    std::vector<ByteRange> plan = InitialRanges(target_.size, setup_.policy, 1 + slots.free());
    if (plan.size() < 2) {
        return plan;
    }
    const int taken = slots.TakeUpTo(static_cast<int>(plan.size()) - 1);
    if (taken + 1 < static_cast<int>(plan.size())) {
        plan = InitialRanges(target_.size, setup_.policy, 1 + taken);
        slots.Give(taken - (static_cast<int>(plan.size()) - 1));
    }
    return plan;
}

// The first answer shows ranges served under its validator: the staged file is emptied, the
// ranges booked and all but the first (the first connection's) started. False when the payload
// stays on one connection.
bool Split::StartRanges(const http::AnswerFacts& facts) {
    const std::vector<ByteRange> plan = PlanWithSlots();
    if (plan.size() < 2) {
        return false;
    }
    if (!whole_.Seek(0)) {
        setup_.slots->Give(static_cast<int>(plan.size()) - 1);
        return false;
    }
    setup_.store->Reset();
    held_.etag = facts.etag;
    held_.lastModified = facts.lastModified;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        book_.Open(plan);
    }
    ended_ = false;
    underWay_ = true;
    Note(std::string("split payload=") + target_.name + " ranges=" + std::to_string(plan.size()) +
         " at=" + book_.Starts() + (held_.etag.empty() ? " under=date" : " under=etag"));
    for (std::size_t i = 1; i < plan.size(); ++i) {
        Launch(i);
    }
    return true;
}

// The first range is done: its connection takes over from the others, on this thread, while
// one has enough left.
void Split::RunRemainingRanges() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        book_.Finish(0);
    }
    // Each take-over halves what is left of one range, down to the smallest: bounded.
    while (!Over()) {
        const std::optional<std::size_t> index = TakeOver();
        if (!index) {
            break;
        }
        RunRange(*index);
    }
}

// Every range waited for, then the payload as a whole checked; ranges that did not fit
// together leave the split over and the file to come again from zero.
RangesVerdict Split::AwaitAndVerifyRanges() {
    AwaitRanges();
    RangesVerdict verdict;
    if (Over()) {
        Abandon(endedCause_, endedWhy_.c_str());
        verdict.abandoned = true;
        verdict.cause = endedCause_;
        return verdict;
    }
    verdict.ok = setup_.store->Verify();
    underWay_ = false;  // a wrong digest starts the file again, split or not
    return verdict;
}

// Starts range `index` on a thread (holding a slot already).
void Split::Launch(std::size_t index) {
    std::unique_ptr<Job> job(new (std::nothrow) Job(*this, index));
    const std::lock_guard<std::mutex> hold(threadsLock_);
    if (job) {
        WorkerThread thread(*job);
        if (thread.started()) {
            jobs_.push_back(std::move(job));
            threads_.push_back(std::move(thread));
            return;
        }
    }
    // No thread to be had: the range is left to a take-over by the first connection.
    {
        const std::lock_guard<std::mutex> rangesHold(lock_);
        book_.Finish(index);
    }
    setup_.slots->Give();
}

// Fetches range `index` on this thread, to its end (which may come closer meanwhile).
void Split::RunRange(std::size_t index) {
    RangeSink sink(*this, index);
    PayloadTarget t = target_;
    t.range = true;
    t.held = held_;
    t.split = nullptr;
    t.cancel = &signal_;
    const std::string name = std::string(target_.name) + ":r" + std::to_string(index);
    t.name = name.c_str();
    RangeEnv env(env_, ended_, signal_);
    const FetchOutcome outcome =
        FetchWithRetries(t, sink, policy_, env, deadline_, observer_, timeoutMs_);
    bool done = false;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        done = book_.Finish(index);
    }
    if (outcome.cause != http::Cause::kOk || !done) {
        End(outcome.cause == http::Cause::kOk ? http::Cause::kShortBody : outcome.cause,
            "a range ended with cause=" + std::string(http::CauseName(outcome.cause)));
    }
}

// A new range for a free connection: the later half of the one with the most left.
std::optional<std::size_t> Split::TakeOver() {
    if (Over()) {
        return std::nullopt;
    }
    const std::lock_guard<std::mutex> hold(lock_);
    const std::optional<TakeOverPoint> point = book_.TakeOverLargestRunning(setup_.policy);
    if (!point) {
        return std::nullopt;
    }
    Note(std::string("split payload=") + target_.name + " take-over r" +
         std::to_string(point->from) + " at=" + std::to_string(point->at) + " as r" +
         std::to_string(point->as));
    return point->as;
}

// Ends every range at once (the first cause is kept), without waiting.
void Split::End(http::Cause cause, const std::string& why) {
    bool first = false;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (!ended_) {
            ended_ = true;
            endedCause_ = cause;
            endedWhy_ = why;
            first = underWay_;
        }
    }
    signal_.Cancel();
    if (first && cause != http::Cause::kCancelled) {
        Note(std::string("split payload=") + target_.name +
             " ended cause=" + http::CauseName(cause) + " (" + why +
             "): the payload again from zero on one" + " connection");
    }
}

// Whether the ranges are to end: End was called, or the payload's own signal was given (the
// ranges' follows it), which ends them as cancelled.
bool Split::Over() {
    if (!ended_ && signal_.cancelled()) {
        End(http::Cause::kCancelled, "the install ended");
    }
    return ended_;
}

// Waits for every range thread, those a take-over started meanwhile included (the payload's
// own signal, which the ranges' follows, ends them when the install ends).
void Split::AwaitRanges() {
    for (;;) {
        std::vector<WorkerThread> threads;
        {
            const std::lock_guard<std::mutex> hold(threadsLock_);
            threads.swap(threads_);
        }
        if (threads.empty()) {
            break;
        }
        for (WorkerThread& thread : threads) {
            thread.Join();
        }
    }
    const std::lock_guard<std::mutex> hold(threadsLock_);
    jobs_.clear();
}

// The split is over: every range ended and waited for, the digest forgotten, the file
// emptied; what follows is one connection from zero.
void Split::Abandon(http::Cause cause, const char* why) {
    End(cause, why);
    AwaitRanges();
    setup_.store->Reset();
    whole_.Seek(0);
    underWay_ = false;
}

bool RangeSink::Seek(std::int64_t offset) {
    return split_.SeekRange(index_, offset);
}
bool RangeSink::Write(const char* data, std::size_t len) {
    return split_.WriteRange(index_, data, len);
}
std::int64_t RangeSink::Wanted() const {
    return split_.WantedOf(index_);
}
std::int64_t RangeSink::size() const {
    return split_.PositionOf(index_);
}

// What the first connection's sink shows the driver, and waits on its word for.
enum class Shown { kNothing, kRangesServed, kWholeAnswer, kFirstRangeDone };

// The meeting point of the first connection's thread and the payload's driver: the sink shows
// one fact at a time and waits until the driver has acted on it; the driver waits for the next
// fact or the connection's end. Both waits end: every fact is answered at once by a driver
// that does nothing else, and the connection's own attempts are bounded.
class Handover {
  public:
    // From the first connection: waits for the driver's word on `shown`.
    RangesVerdict Show(Shown shown, const http::AnswerFacts& facts = {}) {
        std::unique_lock<std::mutex> hold(lock_);
        shown_ = shown;
        facts_ = facts;
        answered_ = false;
        changed_.notify_all();
        changed_.wait(hold, [this] { return answered_; });
        return word_;
    }
    // The first connection has ended.
    void Ended() {
        const std::lock_guard<std::mutex> hold(lock_);
        ended_ = true;
        changed_.notify_all();
    }
    // For the driver: the next fact, or kNothing once the first connection has ended.
    Shown Next(http::AnswerFacts& facts) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return shown_ != Shown::kNothing || ended_; });
        facts = facts_;
        return shown_;
    }
    void Answer(const RangesVerdict& word) {
        const std::lock_guard<std::mutex> hold(lock_);
        word_ = word;
        shown_ = Shown::kNothing;
        answered_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    Shown shown_ = Shown::kNothing;  // a fact the driver has yet to act on
    http::AnswerFacts facts_;        // with kRangesServed
    bool answered_ = false;          // the driver has acted on the last fact
    RangesVerdict word_;             // what it made of it
    bool ended_ = false;             // the first connection's retries are over
};

// The payload's own sink as its first connection sees it: the whole file until the driver has
// started the ranges, then range 0 of them. Each fact that decides the split goes to the driver
// through the handover; nothing here starts, ends or waits for a range.
class FirstConnectionSink final : public ResumableSink {
  public:
    FirstConnectionSink(ResumableSink& whole, Split& split, Handover& handover)
        : whole_(whole), split_(split), handover_(handover) {}

    bool Begin() override { return whole_.Begin(); }
    void Answered(const http::AnswerFacts& facts) override {
        if (!split_.underWay() && !disabled_ && facts.status == 200 && facts.rangesServed) {
            handover_.Show(Shown::kRangesServed, facts);
        }
    }
    bool Seek(std::int64_t offset) override {
        if (split_.underWay()) {
            if (split_.ContinuesAt(0, offset)) {
                return true;  // the first range resumed where it is
            }
            handover_.Show(Shown::kWholeAnswer);
            disabled_ = true;
        }
        return whole_.Seek(offset);
    }
    bool Write(const char* data, std::size_t len) override {
        return split_.underWay() ? split_.WriteRange(0, data, len) : whole_.Write(data, len);
    }
    std::int64_t Wanted() const override {
        return split_.underWay() ? split_.WantedOf(0) : whole_.Wanted();
    }
    std::int64_t size() const override {
        return split_.underWay() ? split_.PositionOf(0) : whole_.size();
    }
    // Split, the first range is done: the driver runs the rest, waits for them and checks the
    // whole; this waits for its verdict.
    bool Verify() override {
        failure_ = http::Cause::kDigestMismatch;
        if (!split_.underWay()) {
            return whole_.Verify();
        }
        const RangesVerdict verdict = handover_.Show(Shown::kFirstRangeDone);
        disabled_ = disabled_ || verdict.abandoned;
        failure_ = verdict.cause;
        return verdict.ok;
    }
    http::Cause VerifyFailure() const override { return failure_; }
    std::string Peek(std::size_t n) const override { return whole_.Peek(n); }

  private:
    ResumableSink& whole_;
    Split& split_;
    Handover& handover_;
    bool disabled_ = false;  // this payload is not split again
    http::Cause failure_ = http::Cause::kDigestMismatch;
};

// The first connection's retries on a thread of their own, so the driver is free to act on
// what its answers show.
class FirstConnection final : public WorkerThread::Job {
  public:
    FirstConnection(const PayloadTarget& target, FirstConnectionSink& sink,
                    const TransferRetryPolicy& policy, RetryEnv& env, ProgressBudget& deadline,
                    AttemptObserver* observer, int timeoutMs, Handover& handover)
        : target_(target),
          sink_(sink),
          policy_(policy),
          env_(env),
          deadline_(deadline),
          observer_(observer),
          timeoutMs_(timeoutMs),
          handover_(handover) {}
    void Run() override {
        outcome = FetchWithRetries(target_, sink_, policy_, env_, deadline_, observer_, timeoutMs_);
        handover_.Ended();
    }
    FetchOutcome outcome;

  private:
    const PayloadTarget& target_;
    FirstConnectionSink& sink_;
    const TransferRetryPolicy& policy_;
    RetryEnv& env_;
    ProgressBudget& deadline_;
    AttemptObserver* observer_;
    int timeoutMs_;
    Handover& handover_;
};

// The driver's answer to one fact the first connection showed.
RangesVerdict ActOn(Shown shown, const http::AnswerFacts& facts, Split& split) {
    RangesVerdict word;
    switch (shown) {
        case Shown::kRangesServed:
            word.ok = split.StartRanges(facts);
            break;
        case Shown::kWholeAnswer:
            // A whole answer to the first range's resumed request: every range ends, and the
            // file comes again from zero on this one connection.
            split.Abandon(http::Cause::kRangeMismatch, "a 200 to a range request");
            word.abandoned = true;
            break;
        case Shown::kFirstRangeDone:
            split.RunRemainingRanges();
            word = split.AwaitAndVerifyRanges();
            break;
        case Shown::kNothing:
            break;
    }
    return word;
}

bool MaySplit(const PayloadTarget& target) {
    const SplitSetup* setup = target.split;
    return setup != nullptr && setup->slots != nullptr && setup->store != nullptr &&
           !target.range && target.size > setup->policy.threshold;
}

}  // namespace

// The payload's job: its first connection runs; when its answer shows ranges served, the
// ranges start; once the first range is done the rest are run, waited for and verified; when
// the first connection's retries are over, so is every range.
FetchOutcome FetchPayload(const PayloadTarget& target, ResumableSink& sink,
                          const TransferRetryPolicy& policy, RetryEnv& env,
                          ProgressBudget& deadline, AttemptObserver* observer, int timeoutMs) {
    if (!MaySplit(target)) {
        return FetchWithRetries(target, sink, policy, env, deadline, observer, timeoutMs);
    }
    Split split(sink, target, *target.split, policy, env, deadline, observer, timeoutMs);
    Handover handover;
    FirstConnectionSink first(sink, split, handover);
    FirstConnection connection(target, first, policy, env, deadline, observer, timeoutMs, handover);
    WorkerThread thread(connection);
    if (!thread.started()) {
        // No thread to be had: one connection, on this one.
        return FetchWithRetries(target, sink, policy, env, deadline, observer, timeoutMs);
    }
    // One round per fact shown; the first connection shows a bounded number (its attempts').
    http::AnswerFacts facts;
    for (Shown shown = handover.Next(facts); shown != Shown::kNothing;
         shown = handover.Next(facts)) {
        handover.Answer(ActOn(shown, facts, split));
    }
    thread.Join();
    split.Stop();
    return connection.outcome;
}

}  // namespace transfer
