#include "transfer/split_fetch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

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
// split ends.
class RangeEnv final : public RetryEnv {
  public:
    RangeEnv(RetryEnv& inner, const std::atomic<bool>& ended) : inner_(inner), ended_(ended) {}
    Clock::time_point Now() override { return inner_.Now(); }
    bool Wait(Millis ms) override {
        while (ms.count() > 0) {
            if (ended_) {
                return false;
            }
            const Millis slice = std::min(ms, Millis(50));
            if (!inner_.Wait(slice)) {
                return false;
            }
            ms -= slice;
        }
        return !ended_;
    }
    double Jitter() override { return inner_.Jitter(); }

  private:
    RetryEnv& inner_;
    const std::atomic<bool>& ended_;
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

struct Range {
    std::int64_t start = 0;
    std::int64_t end = 0;       // exclusive; comes closer when another takes its later half
    std::int64_t position = 0;  // the next byte to write
    bool running = true;
};

class Split final : public ResumableSink {
  public:
    Split(ResumableSink& whole, const PayloadTarget& target, SplitSetup& setup,
          const TransferRetryPolicy& policy, RetryEnv& env, Clock::time_point deadline,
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
    ~Split() override { Stop(); }

    // The payload's first connection.
    bool Begin() override { return whole_.Begin(); }
    void Answered(const http::AnswerFacts& facts) override {
        if (!split_ && !disabled_ && facts.status == 200 && facts.rangesServed) {
            Start(facts);
        }
    }
    bool Seek(std::int64_t offset) override {
        if (split_) {
            {
                const std::lock_guard<std::mutex> hold(lock_);
                if (offset == ranges_[0].position) {
                    return true;  // the first range resumed where it is
                }
            }
            // A whole answer to the first range's resumed request: every range ends, and the
            // file comes again from zero on this one connection.
            Abandon(http::Cause::kRangeMismatch, "a 200 to a range request");
        }
        return whole_.Seek(offset);
    }
    bool Write(const char* data, std::size_t len) override {
        return split_ ? WriteRange(0, data, len) : whole_.Write(data, len);
    }
    std::int64_t Wanted() const override { return split_ ? WantedOf(0) : whole_.Wanted(); }
    std::int64_t size() const override {
        if (!split_) {
            return whole_.size();
        }
        const std::lock_guard<std::mutex> hold(lock_);
        return ranges_[0].position;
    }
    bool Verify() override {
        failure_ = http::Cause::kDigestMismatch;
        if (!split_) {
            return whole_.Verify();
        }
        // The first range is done: this connection takes over from the others while one has
        // enough left, then the rest are waited for.
        {
            const std::lock_guard<std::mutex> hold(lock_);
            ranges_[0].running = false;
        }
        while (!ended_) {
            const std::size_t index = TakeOver();
            if (index == kNone) {
                break;
            }
            RunRange(index);
        }
        AwaitRanges();
        if (ended_) {
            Abandon(ended_cause_, ended_why_.c_str());
            failure_ = ended_cause_;
            return false;
        }
        const bool ok = setup_.store->Verify();
        split_ = false;  // a wrong digest starts the file again, split or not
        return ok;
    }
    http::Cause VerifyFailure() const override { return failure_; }
    std::string Peek(std::size_t n) const override { return whole_.Peek(n); }

    // Every range ended and waited for; the slots given back.
    void Stop() {
        End(http::Cause::kCancelled, "the payload ended");
        AwaitRanges();
        watcher_.Join();
    }

    // For the ranges.
    bool SeekRange(std::size_t index, std::int64_t offset) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (offset == ranges_[index].position) {
                return true;
            }
        }
        // Anything else (a 200 from zero) would mix this answer's bytes with the others'.
        End(http::Cause::kRangeMismatch, "a range answered from another offset");
        return false;
    }
    bool WriteRange(std::size_t index, const char* data, std::size_t len) {
        std::int64_t at = 0;
        std::size_t n = 0;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            Range& r = ranges_[index];
            n = static_cast<std::size_t>(
                std::clamp<std::int64_t>(r.end - r.position, 0, static_cast<std::int64_t>(len)));
            at = r.position;
            r.position += static_cast<std::int64_t>(n);
        }
        // Past the range's end (another took it over meanwhile): that range brings those bytes.
        return n == 0 || setup_.store->WriteAt(at, data, n);
    }
    std::int64_t WantedOf(std::size_t index) const {
        const std::lock_guard<std::mutex> hold(lock_);
        return std::max<std::int64_t>(ranges_[index].end - ranges_[index].position, 0);
    }
    std::int64_t PositionOf(std::size_t index) const {
        const std::lock_guard<std::mutex> hold(lock_);
        return ranges_[index].position;
    }

    // A range on a thread of its own, with one of the slots.
    class Job final : public WorkerThread::Job {
      public:
        Job(Split& split, std::size_t index) : split_(split), index_(index) {}
        void Run() override {
            split_.RunRange(index_);
            // Its connection is free: it takes over part of another, or goes back.
            const std::size_t next = split_.TakeOver();
            if (next != kNone) {
                split_.Launch(next);
            } else {
                split_.setup_.slots->Give();
            }
        }

      private:
        Split& split_;
        std::size_t index_;
    };

  private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // The ranges' connections answer to the split's own signal: while they run, this gives it
    // when the payload's (the install ending, another payload failed) is given.
    class Watcher final : public WorkerThread::Job {
      public:
        explicit Watcher(Split& split) : split_(split) {}
        void Run() override {
            while (!split_.ended_) {
                if (split_.target_.cancel != nullptr && split_.target_.cancel->cancelled()) {
                    split_.End(http::Cause::kCancelled, "the install ended");
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }

      private:
        Split& split_;
    };

    void Note(const std::string& line) {
        if (observer_ != nullptr) {
            observer_->Noted(line);
        }
    }

    void Start(const http::AnswerFacts& facts) {
        ConnectionSlots& slots = *setup_.slots;
        std::vector<ByteRange> plan = InitialRanges(target_.size, setup_.policy, 1 + slots.free());
        if (plan.size() < 2) {
            return;
        }
        const int taken = slots.TakeUpTo(static_cast<int>(plan.size()) - 1);
        if (taken + 1 < static_cast<int>(plan.size())) {
            plan = InitialRanges(target_.size, setup_.policy, 1 + taken);
            slots.Give(taken - (static_cast<int>(plan.size()) - 1));
            if (plan.size() < 2) {
                return;
            }
        }
        // The staged file empty, ranges written at their places from now on.
        if (!whole_.Seek(0)) {
            slots.Give(static_cast<int>(plan.size()) - 1);
            return;
        }
        setup_.store->Reset();
        held_.etag = facts.etag;
        held_.lastModified = facts.lastModified;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            ranges_.clear();
            for (const ByteRange& b : plan) {
                ranges_.push_back(Range{b.start, b.end, b.start, true});
            }
        }
        ended_ = false;
        split_ = true;
        std::string at;
        for (const ByteRange& b : plan) {
            if (!at.empty()) {
                at += ',';
            }
            at += std::to_string(b.start);
        }
        Note(std::string("split payload=") + target_.name +
             " ranges=" + std::to_string(plan.size()) + " at=" + at +
             (held_.etag.empty() ? " under=date" : " under=etag"));
        if (target_.cancel != nullptr && !watcher_.started()) {
            watcher_ = WorkerThread(watcherJob_);
        }
        for (std::size_t i = 1; i < plan.size(); ++i) {
            Launch(i);
        }
    }

    // Starts range `index` on a thread (holding a slot already).
    void Launch(std::size_t index) {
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
            ranges_[index].running = false;
        }
        setup_.slots->Give();
    }

    // Fetches range `index` on this thread, to its end (which may come closer meanwhile).
    void RunRange(std::size_t index) {
        RangeSink sink(*this, index);
        PayloadTarget t = target_;
        t.range = true;
        t.held = held_;
        t.split = nullptr;
        t.cancel = &signal_;
        const std::string name = std::string(target_.name) + ":r" + std::to_string(index);
        t.name = name.c_str();
        RangeEnv env(env_, ended_);
        const FetchOutcome outcome =
            FetchWithRetries(t, sink, policy_, env, deadline_, observer_, timeoutMs_);
        bool done = false;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            Range& r = ranges_[index];
            r.running = false;
            done = r.position >= r.end;
        }
        if (outcome.cause != http::Cause::kOk || !done) {
            End(outcome.cause == http::Cause::kOk ? http::Cause::kShortBody : outcome.cause,
                "a range ended with cause=" + std::string(http::CauseName(outcome.cause)));
        }
    }

    // A new range for a free connection: the later half of the one with the most left.
    std::size_t TakeOver() {
        if (ended_) {
            return kNone;
        }
        const std::lock_guard<std::mutex> hold(lock_);
        std::vector<RunningRange> running;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < ranges_.size(); ++i) {
            if (ranges_[i].running && ranges_[i].position < ranges_[i].end) {
                running.push_back({ranges_[i].position, ranges_[i].end});
                which.push_back(i);
            }
        }
        const auto split = transfer::TakeOver(running, setup_.policy);
        if (!split) {
            return kNone;
        }
        Range& from = ranges_[which[split->first]];
        if (split->second <= from.position || split->second >= from.end) {
            return kNone;
        }
        const Range later{split->second, from.end, split->second, true};
        from.end = split->second;
        ranges_.push_back(later);
        if (observer_ != nullptr) {
            observer_->Noted(std::string("split payload=") + target_.name + " take-over r" +
                             std::to_string(which[split->first]) +
                             " at=" + std::to_string(later.start) + " as r" +
                             std::to_string(ranges_.size() - 1));
        }
        return ranges_.size() - 1;
    }

    // Ends every range at once (the first cause is kept), without waiting.
    void End(http::Cause cause, const std::string& why) {
        bool first = false;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (!ended_) {
                ended_ = true;
                ended_cause_ = cause;
                ended_why_ = why;
                first = split_;
            }
        }
        signal_.Cancel();
        if (first && cause != http::Cause::kCancelled) {
            Note(std::string("split payload=") + target_.name +
                 " ended cause=" + http::CauseName(cause) + " (" + why +
                 "): the payload again from zero on one" + " connection");
        }
    }

    // Waits for every range thread, those a take-over started meanwhile included (an install
    // that ends meanwhile ends them through the watcher).
    void AwaitRanges() {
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
    void Abandon(http::Cause cause, const char* why) {
        End(cause, why);
        AwaitRanges();
        setup_.store->Reset();
        whole_.Seek(0);
        split_ = false;
        disabled_ = true;
    }

    ResumableSink& whole_;
    const PayloadTarget& target_;
    SplitSetup& setup_;
    const TransferRetryPolicy& policy_;
    RetryEnv& env_;
    Clock::time_point deadline_;
    AttemptObserver* observer_;
    int timeoutMs_;

    bool split_ = false;     // the ranges are under way (or done)
    bool disabled_ = false;  // this payload is not split again
    http::Validators held_;  // the first answer's, every range's If-Range
    http::CancelSignal signal_;
    std::atomic<bool> ended_{false};
    http::Cause ended_cause_ = http::Cause::kOk;
    std::string ended_why_;
    http::Cause failure_ = http::Cause::kDigestMismatch;

    Watcher watcherJob_{*this};
    WorkerThread watcher_;
    mutable std::mutex lock_;  // ranges_ and the ending
    std::vector<Range> ranges_;
    std::mutex threadsLock_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::vector<WorkerThread> threads_;
};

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

}  // namespace

FetchOutcome FetchPayload(const PayloadTarget& target, ResumableSink& sink,
                          const TransferRetryPolicy& policy, RetryEnv& env,
                          RetryEnv::Clock::time_point deadline, AttemptObserver* observer,
                          int timeoutMs) {
    SplitSetup* setup = target.split;
    if (setup == nullptr || setup->slots == nullptr || setup->store == nullptr || target.range ||
        target.size <= setup->policy.threshold) {
        return FetchWithRetries(target, sink, policy, env, deadline, observer, timeoutMs);
    }
    Split split(sink, target, *setup, policy, env, deadline, observer, timeoutMs);
    FetchOutcome outcome =
        FetchWithRetries(target, split, policy, env, deadline, observer, timeoutMs);
    split.Stop();
    return outcome;
}

}  // namespace transfer
