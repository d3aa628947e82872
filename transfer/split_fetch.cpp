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
#include "win32/log_text.h"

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

void UnsplitHosts::Add(const std::string& host) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end()) {
        hosts_.push_back(host);
    }
}

bool UnsplitHosts::Holds(const std::string& host) const {
    const std::lock_guard<std::mutex> hold(lock_);
    return std::find(hosts_.begin(), hosts_.end(), host) != hosts_.end();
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

// One range as its connection's sink sees it: its bytes go to the store at their place. An
// answer that starts elsewhere (a 200 from zero) is the evidence of a lie: its first bytes are
// kept for the log, never written, and the attempt ends as kRangeMismatch.
class RangeSink final : public ResumableSink {
  public:
    RangeSink(Split& split, std::size_t index) : split_(split), index_(index) {}
    bool Seek(std::int64_t offset) override;
    bool Write(const char* data, std::size_t len) override;
    std::int64_t Wanted() const override;
    std::int64_t size() const override;
    bool Verify() override { return !elsewhere_; }  // the payload is checked as a whole
    http::Cause VerifyFailure() const override { return http::Cause::kRangeMismatch; }
    // The first bytes of an answer that started elsewhere.
    const std::string& lie() const { return lie_; }

  private:
    Split& split_;
    std::size_t index_;
    bool elsewhere_ = false;
    std::string lie_;
};

// How the split of a payload ended, and what comes next.
enum class Ending {
    kNone,      // it has not
    kAlone,     // the first connection goes on to the end of the file alone
    kFromZero,  // proof of another object: the payload again from zero on one connection
    kPayload,   // the payload ends (cancelled, the deadline, a failed write)
};

// RFC 9110 14.4, 13.1.5: another validator, another Content-Range (another total, a whole
// answer) or a page in the range's place say that the range is of another object than the
// bytes held; anything else says only that the range was not served.
Ending EndingOf(http::Cause cause) {
    switch (cause) {
        case http::Cause::kValidatorChanged:
        case http::Cause::kRangeMismatch:
        case http::Cause::kSizeMismatch:
        case http::Cause::kHtmlAnswer:
            return Ending::kFromZero;
        case http::Cause::kCancelled:
        case http::Cause::kDeadline:
        case http::Cause::kWriteFailed:
            return Ending::kPayload;
        default:
            return Ending::kAlone;
    }
}

// What ended the split: range `range`'s last answer, as the log tells it.
struct SplitEnd {
    http::Cause cause = http::Cause::kCancelled;
    std::size_t range = 0;
    int status = 0;
    http::AnswerEvidence evidence;  // for proof of another object
    std::string why;                // when no answer of a range ended it
};

// "ended r2 cause=C status=S", with the evidence of a lie (the ranged answer's status line,
// Content-Range, Content-Length and first bytes, quoted: the server chose them) or `why`.
std::string DescribeEnd(const SplitEnd& e) {
    std::string line = " ended r" + std::to_string(e.range) + " cause=" + http::CauseName(e.cause) +
                       " status=" + std::to_string(e.status);
    if (EndingOf(e.cause) == Ending::kFromZero && !e.evidence.statusLine.empty()) {
        const http::AnswerEvidence& v = e.evidence;
        line += " status-line=" + win::QuotedLogValue(v.statusLine, false);
        line += " content-range=" + win::QuotedLogValue(v.contentRange, false);
        line += " content-length=" + std::to_string(v.contentLength);
        line += " body=" + win::QuotedLogValue(v.bodyStart, false);
    }
    if (!e.why.empty()) {
        line += " (" + e.why + ")";
    }
    return line;
}

// How the ranges of a payload ended, for the first connection's Verify.
struct RangesVerdict {
    bool ok = false;
    bool abandoned = false;  // the split is over for this payload: the file again from zero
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

    // The ranges are under way (or done, or left to the first connection); only the driver
    // changes it, while the first connection waits for its word and no range runs.
    bool underWay() const { return underWay_; }
    // Every attempt of the payload, the first connection's and the ranges'.
    std::atomic<int>& attempts() { return attempts_; }

    bool StartRanges(const http::AnswerFacts& facts);
    RangesVerdict FirstRangeDone();
    void Abandon(const SplitEnd& end);
    // Every range ended and waited for; the slots given back.
    void Stop() {
        End(SplitEnd{http::Cause::kCancelled, 0, 0, {}, "the payload ended"});
        AwaitRanges();
    }

    // For the sinks of the ranges (range 0: the first connection's).
    bool ContinuesAt(std::size_t index, std::int64_t offset) const {
        const std::lock_guard<std::mutex> hold(lock_);
        return book_.ContinuesAt(index, offset);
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

    bool RangesFit(const http::AnswerFacts& facts) const;
    std::vector<ByteRange> PlanWithSlots();
    void Launch(std::size_t index);
    void RunRange(std::size_t index);
    std::optional<std::size_t> TakeOver();
    void End(const SplitEnd& end);
    bool Over();
    void AwaitRanges();
    void EmptyAgain();

    ResumableSink& whole_;
    const PayloadTarget& target_;
    SplitSetup& setup_;
    const TransferRetryPolicy& policy_;
    RetryEnv& env_;
    ProgressBudget& deadline_;
    AttemptObserver* observer_;
    int timeoutMs_;

    bool underWay_ = false;
    http::Validators held_;  // the first answer's one validator, every range's If-Range
    std::atomic<int> attempts_{0};
    // The ranges' connections answer to it; it is given with the payload's own.
    http::CancelSignal signal_;
    CancelFollowing following_{target_.cancel, signal_};
    std::atomic<bool> ended_{false};
    std::atomic<bool> complete_{false};  // every byte is in place: the ranges left are cut
    Ending ending_ = Ending::kNone;
    SplitEnd endedBy_;

    mutable std::mutex lock_;  // book_ and the ending
    RangeBook book_;
    std::mutex threadsLock_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::vector<WorkerThread> threads_;
};

// Whether a range request at any offset of the payload can carry the first answer's own
// validator, by every route the plan has: a tag too long for the request would otherwise go
// out as the date, or not at all.
bool Split::RangesFit(const http::AnswerFacts& facts) const {
    http::Request request;
    request.target = target_.where;
    request.expectedSize = target_.size;
    request.offset = target_.size - 1;  // the longest offset any range asks for
    request.ifRange = facts.etag.empty() ? facts.lastModified : facts.etag;
    if (target_.routes != nullptr) {
        request.routes = target_.routes->routes();
    }
    return request.offset > 0 && http::RequestFits(request);
}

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
// stays on one connection: the host's split ended before in this run, or a range request could
// not carry the validator.
bool Split::StartRanges(const http::AnswerFacts& facts) {
    const std::string prefix = std::string("split payload=") + target_.name;
    // The ranges' signal, once given, stays given: a payload splits at most once.
    if (signal_.cancelled() ||
        (setup_.unsplit != nullptr && setup_.unsplit->Holds(target_.where.host))) {
        return false;
    }
    if (!RangesFit(facts)) {
        Note(prefix + " not started: the validator does not fit a range request");
        return false;
    }
    const std::vector<ByteRange> plan = PlanWithSlots();
    if (plan.size() < 2) {
        return false;
    }
    if (!whole_.Seek(0)) {
        setup_.slots->Give(static_cast<int>(plan.size()) - 1);
        return false;
    }
    setup_.store->Reset();
    held_ = {};
    if (!facts.etag.empty()) {
        held_.etag = facts.etag;
    } else {
        held_.lastModified = facts.lastModified;
    }
    {
        const std::lock_guard<std::mutex> hold(lock_);
        book_.Open(plan);
    }
    ended_ = false;
    complete_ = false;
    ending_ = Ending::kNone;
    underWay_ = true;
    Note(prefix + " ranges=" + std::to_string(plan.size()) + " at=" + book_.Starts() +
         (held_.etag.empty() ? " under=date" : " under=etag"));
    for (std::size_t i = 1; i < plan.size(); ++i) {
        Launch(i);
    }
    return true;
}

// The first range is done: its connection takes over from the others, on this thread, while
// one has enough left; then every range is waited for, and the split's end decides: the whole
// checked, the first connection sent on for the rest (kPartDone), or the file again from zero.
RangesVerdict Split::FirstRangeDone() {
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
    {
        const std::lock_guard<std::mutex> hold(lock_);
        complete_ = book_.Complete();
    }
    if (complete_) {
        // Ranges whose part came on another connection may still wait for an answer.
        signal_.Cancel();
    }
    AwaitRanges();
    Over();
    RangesVerdict verdict;
    bool complete = false;
    Ending ending = Ending::kNone;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        complete = book_.Complete();
        ending = ending_;
        if (ending == Ending::kAlone && !complete) {
            book_.RestartFirst();
        }
    }
    switch (ending) {
        case Ending::kNone:
            break;
        case Ending::kAlone:
            if (complete) {
                break;
            }
            verdict.cause = http::Cause::kPartDone;
            return verdict;
        case Ending::kFromZero:
        case Ending::kPayload:
            EmptyAgain();
            verdict.abandoned = true;
            // The first connection's loop starts again from zero on a range's proof.
            verdict.cause = ending == Ending::kPayload ? endedBy_.cause
                            : endedBy_.cause == http::Cause::kValidatorChanged
                                ? http::Cause::kValidatorChanged
                                : http::Cause::kRangeMismatch;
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

// Fetches range `index` on this thread, to its end (which may come closer meanwhile): resumed
// after an attempt that moved it on, the split ended by one that brought nothing.
void Split::RunRange(std::size_t index) {
    RangeSink sink(*this, index);
    PayloadTarget t = target_;
    t.range = true;
    t.held = held_;
    t.split = nullptr;
    t.cancel = &signal_;
    t.attempts = &attempts_;
    const std::string name = std::string(target_.name) + ":r" + std::to_string(index);
    t.name = name.c_str();
    TransferRetryPolicy rangePolicy = policy_;
    rangePolicy.maxAttempts = std::max(setup_.policy.rangeFruitlessAttempts, 1);
    RangeEnv env(env_, ended_, signal_);
    const FetchOutcome outcome =
        FetchWithRetries(t, sink, rangePolicy, env, deadline_, observer_, timeoutMs_);
    bool done = false;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        done = book_.Finish(index);
    }
    // Done, its bytes are all in place, some perhaps brought by the range before it.
    if (done && outcome.cause != http::Cause::kWriteFailed) {
        return;
    }
    SplitEnd end{outcome.cause, index, outcome.status, outcome.evidence, {}};
    end.evidence.bodyStart = sink.lie().empty() ? end.evidence.bodyStart : sink.lie();
    if (outcome.attempts == 0) {
        end.why = "the payload's attempts are spent";
    } else if (outcome.cause == http::Cause::kOk) {
        end.cause = http::Cause::kShortBody;
    }
    End(end);
}

// A new range for a free connection: the later part of the one with the most left.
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

// Ends every range at once, without waiting. The first end is kept, but for proof of another
// object after an end that left the file to the first connection: that starts it again.
void Split::End(const SplitEnd& end) {
    const Ending ending = EndingOf(end.cause);
    bool tell = false;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (!ended_ || (ending_ == Ending::kAlone && ending == Ending::kFromZero)) {
            ended_ = true;
            ending_ = ending;
            endedBy_ = end;
            tell = underWay_ && end.cause != http::Cause::kCancelled;
            if (ending == Ending::kAlone && underWay_) {
                // A connection of the first range still under way goes on past its end.
                book_.LeaveToFirst(target_.size);
            }
        }
    }
    signal_.Cancel();
    if (!tell) {
        return;
    }
    const std::string host = target_.where.host;
    std::string line = std::string("split payload=") + target_.name + DescribeEnd(end);
    if (ending == Ending::kAlone) {
        if (setup_.unsplit != nullptr) {
            setup_.unsplit->Add(host);
        }
        line += ": the first connection goes on alone to the end; host " + host +
                " is not split again in this run";
    } else if (ending == Ending::kFromZero) {
        line += ": the payload again from zero on one connection";
    } else {
        line += ": the payload ends";
    }
    Note(line);
}

// Whether the ranges are to end: End was called, or the payload's own signal was given (the
// ranges' follows it), which ends them as cancelled.
bool Split::Over() {
    if (!ended_ && !complete_ && signal_.cancelled()) {
        End(SplitEnd{http::Cause::kCancelled, 0, 0, {}, "the install ended"});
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

// The digest forgotten and the file emptied, once every range has ended: what follows is one
// connection from zero.
void Split::EmptyAgain() {
    setup_.store->Reset();
    whole_.Seek(0);
    underWay_ = false;
}

// A whole answer on the first connection: every range ended and waited for, and the file
// again from zero on that connection.
void Split::Abandon(const SplitEnd& end) {
    End(end);
    AwaitRanges();
    EmptyAgain();
}

bool RangeSink::Seek(std::int64_t offset) {
    // Anything else (a 200 from zero) would mix this answer's bytes with the others'.
    elsewhere_ = !split_.ContinuesAt(index_, offset);
    return true;
}
bool RangeSink::Write(const char* data, std::size_t len) {
    if (elsewhere_) {
        lie_.append(data, std::min(len, http::kEvidenceBytes - lie_.size()));
        return true;
    }
    return split_.WriteRange(index_, data, len);
}
std::int64_t RangeSink::Wanted() const {
    return elsewhere_ ? static_cast<std::int64_t>(http::kEvidenceBytes - lie_.size())
                      : split_.WantedOf(index_);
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
            split.Abandon(SplitEnd{http::Cause::kRangeMismatch, 0, 200, {}, "a 200 to a range"});
            word.abandoned = true;
            word.cause = http::Cause::kRangeMismatch;
            break;
        case Shown::kFirstRangeDone:
            word = split.FirstRangeDone();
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
    PayloadTarget counted = target;
    counted.attempts = &split.attempts();
    FirstConnection connection(counted, first, policy, env, deadline, observer, timeoutMs,
                               handover);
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
    FetchOutcome outcome = connection.outcome;
    outcome.attempts = split.attempts().load();
    return outcome;
}

}  // namespace transfer
