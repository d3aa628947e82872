#include "transfer/block_fill.h"

#include "transfer/split_fetch.h"

namespace transfer {

namespace {

// One run of missing blocks as its connection's sink sees it: its bytes go to the store at
// their place, and no more than the run.
class RunSink final : public ResumableSink {
  public:
    RunSink(BlockStore& store, const ByteRange& run)
        : store_(store), position_(run.start), end_(run.end) {}
    // A body that starts anywhere but where the run stands would mix two answers' bytes.
    bool Seek(std::int64_t offset) override { return offset == position_; }
    bool Write(const char* data, std::size_t len) override {
        if (len > static_cast<std::uint64_t>(end_ - position_) ||
            !store_.WriteAt(position_, data, len)) {
            return false;
        }
        position_ += static_cast<std::int64_t>(len);
        return true;
    }
    std::int64_t Wanted() const override { return end_ - position_; }
    std::int64_t size() const override { return position_; }
    bool Verify() override { return position_ == end_; }  // the payload is checked as a whole

  private:
    BlockStore& store_;
    std::int64_t position_;
    std::int64_t end_;
};

void Note(AttemptObserver* observer, const std::string& line) {
    if (observer != nullptr) {
        observer->Noted(line);
    }
}

}  // namespace

FetchOutcome FetchMissingBlocks(const PayloadTarget& target, BlockStore& store,
                                const TransferRetryPolicy& policy, RetryEnv& env,
                                ProgressBudget& deadline, AttemptObserver* observer,
                                int timeoutMs) {
    FetchOutcome outcome;
    const std::vector<ByteRange> runs = store.Missing();
    std::string at;
    for (const ByteRange& run : runs) {
        at += (at.empty() ? "" : ",") + std::to_string(run.start) + "-" + std::to_string(run.end);
    }
    Note(observer, std::string("blocks payload=") + target.name + " missing=" + at);
    int used = 0;
    const std::string name = std::string(target.name) + ":blocks";
    for (const ByteRange& run : runs) {
        RunSink sink(store, run);
        PayloadTarget t = target;
        t.name = name.c_str();
        t.range = true;
        t.held = {};
        t.end = run.end;
        t.split = nullptr;
        t.blocks = nullptr;
        TransferRetryPolicy rest = policy;
        rest.maxTotalAttempts = policy.maxTotalAttempts - used;
        outcome = FetchWithRetries(t, sink, rest, env, deadline, observer, timeoutMs);
        used += outcome.attempts;
        outcome.attempts = used;
        if (outcome.cause != http::Cause::kOk) {
            return outcome;
        }
    }
    if (!store.Verify()) {
        outcome.cause = http::Cause::kDigestMismatch;
    }
    return outcome;
}

FetchOutcome FetchAtLocation(const PayloadTarget& target, std::string_view url, ResumableSink& sink,
                             const TransferRetryPolicy& policy, RetryEnv& env,
                             ProgressBudget& deadline, AttemptObserver* observer, int timeoutMs) {
    BlockStore* const store = target.blocks;
    FetchOutcome outcome;
    if (store != nullptr && store->heldBytes() > 0) {
        outcome = FetchMissingBlocks(target, *store, policy, env, deadline, observer, timeoutMs);
        if (outcome.cause == http::Cause::kRangeMismatch && sink.Seek(0)) {
            // Ranges not served here: the whole payload, from zero.
            TransferRetryPolicy rest = policy;
            rest.maxTotalAttempts = policy.maxTotalAttempts - outcome.attempts;
            const int used = outcome.attempts;
            outcome = FetchPayload(target, sink, rest, env, deadline, observer, timeoutMs);
            outcome.attempts += used;
        }
    } else {
        outcome = FetchPayload(target, sink, policy, env, deadline, observer, timeoutMs);
    }
    if (store != nullptr) {
        for (const std::int64_t offset : store->TakeFailed()) {
            Note(observer, std::string("block payload=") + target.name + " offset=" +
                               std::to_string(offset) + " location=" + std::string(url) + " bad");
        }
    }
    return outcome;
}

}  // namespace transfer
