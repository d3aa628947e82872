#include "download/install_job.h"

#include <windows.h>

#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "cache/block_cache.h"
#include "cache/cache_name.h"
#include "commit/commit_outcome.h"
#include "commit/commit_recovery.h"
#include "download/fetch.h"
#include "download/install_log.h"
#include "download/install_path.h"
#include "download/payload_cache.h"
#include "download/staged_blocks.h"
#include "http/cancel_signal.h"
#include "staging/prefix_digest.h"
#include "staging/staged_file.h"
#include "transfer/retry_wait.h"
#include "transfer/run_end.h"
#include "transfer/split_fetch.h"
#include "transfer/worker_thread.h"
#include "win32/log_text.h"
#include "win32/scoped_win.h"
#include "win32/utf8.h"

namespace {

using transfer::RetryEnv;

// A staged file as the retry loop sees it: never more than the pinned size on disk, and
// verified by size and digest.
class StagedPayload final : public transfer::ResumableSink {
  public:
    // `progress`: told the bytes hashed in order (null for a payload whose blocks are pinned:
    // its blocks count once verified).
    StagedPayload(staging::StagedFile& file, const PayloadFile& spec,
                  transfer::PayloadProgress* progress)
        : file_(file), spec_(spec), progress_(progress) {}

    bool Seek(std::int64_t offset) override { return file_.Seek(offset); }
    bool Write(const char* data, std::size_t len) override {
        const std::int64_t room = spec_.expectedSize - file_.size();
        if (room < 0 || len > static_cast<std::uint64_t>(room) || !file_.Write(data, len)) {
            return false;
        }
        if (progress_ != nullptr) {
            progress_->Verified(file_.size());
        }
        return true;
    }
    std::int64_t size() const override { return file_.size(); }
    bool Verify() override {
        return file_.size() == spec_.expectedSize && file_.size() > kMinPayloadBytes &&
               file_.FinishDigest() == spec_.expectedSha256;
    }
    std::string Peek(std::size_t n) const override { return file_.Peek(n); }

  private:
    staging::StagedFile& file_;
    const PayloadFile& spec_;
    transfer::PayloadProgress* progress_;
};

// The staged file as the ranges of a split payload write it: each piece at its place, the
// digest taken as the file's start joins up (bytes that came ahead of it read back through the
// staged file's handle), never more than the pinned size.
// With its blocks pinned (`blocks`), each block is checked as it completes and the digest runs
// over the verified ones instead.
class StagedRanges final : public transfer::RangeStore {
  public:
    // Without blocks, the digest's contiguous start is told to `progress` as it grows.
    StagedRanges(staging::StagedFile& file, const PayloadFile& spec, staging::BlockDigest* blocks,
                 transfer::PayloadProgress& progress)
        : file_(file),
          spec_(spec),
          digest_(file.handle(), spec.expectedSize),
          blocks_(blocks),
          progress_(progress) {}
    bool WriteAt(std::int64_t offset, const char* data, std::size_t len) override {
        if (!file_.WriteAt(offset, data, len, spec_.expectedSize)) {
            return false;
        }
        if (blocks_ != nullptr) {
            return blocks_->Wrote(offset, data, len);
        }
        const bool ok = digest_.Wrote(offset, data, len);
        progress_.Verified(digest_.prefix());
        return ok;
    }
    bool Verify() override {
        return spec_.expectedSize > kMinPayloadBytes &&
               (blocks_ != nullptr ? blocks_->Finish() : digest_.Finish()) == spec_.expectedSha256;
    }
    void Reset() override {
        if (blocks_ != nullptr) {
            blocks_->Reset();
        } else {
            digest_.Reset();
        }
    }

  private:
    staging::StagedFile& file_;
    const PayloadFile& spec_;
    staging::PrefixDigest digest_;
    staging::BlockDigest* blocks_;
    transfer::PayloadProgress& progress_;
};

// Each block verified counts for the progress at once, and goes on to the cache's writer
// (`next`, null: none).
class VerifiedBlocks final : public staging::BlockDigest::Listener {
  public:
    VerifiedBlocks(const staging::BlockDigest& blocks, transfer::PayloadProgress& progress,
                   staging::BlockDigest::Listener* next)
        : blocks_(blocks), progress_(progress), next_(next) {}
    void Held(std::size_t index, const char* data, std::size_t len) override {
        // Told before the digest counts it held.
        progress_.Verified(blocks_.heldBytes() + static_cast<std::int64_t>(len));
        if (next_ != nullptr) {
            next_->Held(index, data, len);
        }
    }

  private:
    const staging::BlockDigest& blocks_;
    transfer::PayloadProgress& progress_;
    staging::BlockDigest::Listener* next_;
};

void Log(InstallLog* log, const std::string& text) {
    if (log != nullptr) {
        log->Line(text);
    }
}

// Ends an install that can no longer succeed: retry waits at once, transfers under way at once.
// Remembers the payload that ended it, so the others can say why they stopped.
class InstallStop {
  public:
    InstallStop() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    // Payload `by` failed for good; true for the first to say so.
    bool Stop(const std::string& by) {
        {
            const win::ExclusiveLock hold(lock_);
            if (!by_.empty()) {
                return false;
            }
            by_ = by;
        }
        if (event_.valid()) {
            SetEvent(event_.get());
        }
        signal_.Cancel();
        return true;
    }
    // The payload that stopped the install; empty when none did.
    std::string by() {
        const win::ExclusiveLock hold(lock_);
        return by_;
    }
    HANDLE event() const { return event_.get(); }
    http::CancelSignal* signal() { return &signal_; }

  private:
    win::UniqueHandle event_;
    http::CancelSignal signal_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    std::string by_;
};

// Why a payload that ended as cancelled stopped: another payload failed for good, or the
// installer was closed (Esc) while it was under way.
std::string StoppedBy(InstallStop& stop) {
    const std::string by = stop.by();
    if (!by.empty()) {
        return " stopped-by=payload:" + by;
    }
    return transfer::RunEnded() ? " stopped-by=installer-closed" : "";
}

// What every payload of an install works with, the same for all of them.
struct InstallShared {
    const std::wstring& folder;  // the install folder's full path
    const InstallSettings& settings;
    InstallStop& stop;
    // Runs out once no payload's file has moved on for its span: then no retry starts, and the
    // attempts under way end.
    transfer::ProgressBudget& budget;
    transfer::LocationOrder& locations;
    transfer::ConnectionSlots& slots;  // the extra connections of a split payload
    transfer::UnsplitHosts& unsplit;   // the hosts whose split ended without proof of a lie
    const std::wstring& cacheFolder;   // empty: no cache
};

// One payload on a thread of its own: staged, fetched through its retries, verified.
class PayloadJob final : public transfer::WorkerThread::Job {
  public:
    PayloadJob(const InstallShared& install, const PayloadFile& file)
        : install_(install),
          file_(file),
          name_(win::Utf8(file.name)),
          fileName_(WideToNarrow(file.name)),
          progress_(install.settings.progress, file.expectedSize),
          observer_(install.settings.log, progress_) {
        target_.size = file.expectedSize;
        target_.cancel = install.stop.signal();
        target_.routes = install.settings.routes;
    }

    const std::string& name() const { return name_; }
    // Whether a request can name the payload at the first location.
    bool Addressable() const {
        return !fileName_.empty() && install_.locations.size() != 0 &&
               transfer::ParseTarget(transfer::DescribeTarget(install_.locations.base(0)) +
                                     fileName_);
    }

    void Run() override {
        target_.name = name_.c_str();
        staged_ = staging::StagedFile::Create(install_.folder, file_.name);
        if (!staged_.valid()) {
            Log(install_.settings.log,
                "payload " + name_ + " cannot be staged in the folder cause=" +
                    ours::NotMadeName(staged_.whyNotMade()) +
                    " folder=" + win::QuotedLogValue(win::Utf8(install_.folder), true) +
                    " error=" + std::to_string(staged_.createError()));
            Halt();
            progress_.Ended();
            return;
        }
        const transfer::FetchOutcome outcome = Fetch();
        progress_.Ended();
        ok_ = outcome.cause == http::Cause::kOk;
        Log(install_.settings.log,
            "payload " + name_ + (ok_ ? " ok" : " failed") + " cause=" +
                http::CauseName(outcome.cause) + " attempts=" + std::to_string(outcome.attempts) +
                (outcome.cause == http::Cause::kCancelled ? StoppedBy(install_.stop) : ""));
        if (!ok_) {
            // Out of the install's time, the others are too, at the same moment: each says so.
            if (outcome.cause != http::Cause::kDeadline) {
                Halt();
            }
            staged_.Discard();
        }
    }

    // After Run: whether the payload counts, and then its staged file.
    bool ok() const { return ok_; }
    staging::StagedFile TakeStaged() { return std::move(staged_); }

  private:
    // From the locations in turn, into the staged file, in ranges when the split says so.
    transfer::FetchOutcome Fetch() {
        const InstallSettings& settings = install_.settings;
        transfer::SystemRetryEnv systemEnv(install_.stop.event());
        transfer::ProgressEnv env(settings.env != nullptr ? *settings.env : systemEnv, progress_);
        StagedPayload sink(staged_, file_, file_.blockSha256.empty() ? &progress_ : nullptr);
        // With its blocks pinned: each checked as it lands, and kept from one location to the
        // next.
        std::optional<staging::BlockDigest> blocks;
        std::optional<StagedBlocks> store;
        std::optional<VerifiedBlocks> verified;
        std::size_t cacheBad = 0;
        if (!file_.blockSha256.empty()) {
            blocks.emplace(staged_.handle(), file_.expectedSize, file_.blockSha256);
            staged_.CheckBlocks(&*blocks);
            target_.blocks = &store.emplace(staged_, *blocks, file_);
            cache_.reset(new (std::nothrow) PayloadCache(install_.cacheFolder, file_));
            if (cache_) {
                Log(settings.log, cache_->Load(name_, staged_, *blocks));
            }
            cacheBad = blocks->failedCount();
            // The blocks the cache gave count at once.
            progress_.Verified(blocks->heldBytes());
            blocks->Listen(&verified.emplace(*blocks, progress_,
                                             cache_ && cache_->writing() ? cache_.get() : nullptr));
        }
        StagedRanges ranges(staged_, file_, blocks ? &*blocks : nullptr, progress_);
        transfer::SplitSetup split{settings.split, &install_.slots, &ranges, &install_.unsplit};
        target_.split = &split;
        const transfer::FetchOutcome outcome = transfer::FetchFromLocations(
            target_, fileName_, install_.locations, sink, settings.transfers, env, install_.budget,
            &observer_, settings.timeoutMs);
        target_.split = nullptr;
        target_.blocks = nullptr;
        if (blocks) {
            // Its digest thread ends before the blocks it feeds go.
            staged_.FinishDigest();
            progress_.Verified(blocks->heldBytes());
            staged_.CheckBlocks(nullptr);
            blocks->Listen(nullptr);
            Log(settings.log,
                DescribeBlocks(name_, *blocks, cache_ ? cache_->cached() : 0, cacheBad));
        }
        return outcome;
    }

    // The install cannot succeed any more: nobody should wait for the others.
    void Halt() {
        InstallStop& stop = install_.stop;
        if (stop.by().empty() && !transfer::RunEnded() && stop.Stop(name_)) {
            Log(install_.settings.log, "stopping the other payloads: payload " + name_ + " failed");
        }
    }

    const InstallShared& install_;
    const PayloadFile& file_;
    std::string name_;      // for the log
    std::string fileName_;  // as the request names it
    transfer::PayloadProgress progress_;
    transfer::ProgressObserver observer_;  // the log's, the attempts counted for the progress
    transfer::PayloadTarget target_;
    staging::StagedFile staged_;
    std::unique_ptr<PayloadCache> cache_;  // held until the job goes
    bool ok_ = false;

  public:
    // The install succeeded: nothing of this payload stays in the cache.
    void RemoveCache() {
        if (cache_) {
            cache_->Remove();
        }
    }
};

std::vector<std::wstring> PayloadNames(std::span<const PayloadFile> files) {
    std::vector<std::wstring> names;
    for (const PayloadFile& file : files) {
        names.emplace_back(file.name);
    }
    return names;
}

// A commit that an earlier run left half done is settled before anything else, so even an
// install that fails leaves the folder whole. True when nothing is left unsettled.
bool SettleEarlierCommit(const commit::InstallFolder& target,
                         const std::vector<std::wstring>& names, const InstallSettings& settings) {
    const commit::Recovery recovered =
        commit::RecoverInterruptedCommits(target, names, settings.moves);
    for (const commit::RecoveryStep& step : recovered.steps) {
        Log(settings.log, commit::RecoveryStepText(step));
    }
    if (!recovered.outcome.ok()) {
        Log(settings.log, commit::RecoveryLogText(recovered.outcome));
        return false;
    }
    return true;
}

// The download locations as base targets, in the build's order; none when one is not usable.
std::optional<std::vector<transfer::Target>> ReadLocations(
    std::span<const std::wstring_view> locations, InstallLog* log) {
    std::vector<transfer::Target> bases;
    for (const std::wstring_view url : locations) {
        const std::optional<transfer::Target> base =
            transfer::ParseTarget(WideToNarrow(std::wstring(url)));
        if (!base || base->path.back() != '/') {
            Log(log, "download location " + win::Utf8(url) + " is not usable");
            return std::nullopt;
        }
        bases.push_back(*base);
    }
    return bases;
}

// A job for each payload, in `jobs` (which stay where they are made: their threads hold them);
// false when a payload cannot be addressed.
bool MakeJobs(const InstallShared& install, std::span<const PayloadFile> files,
              std::deque<PayloadJob>& jobs) {
    for (const PayloadFile& file : files) {
        const PayloadJob& job = jobs.emplace_back(install, file);
        if (!job.Addressable()) {
            Log(install.settings.log, "payload " + job.name() + " has no usable address");
            return false;
        }
    }
    return true;
}

// Every payload at once, one connection each: a slow or retried one holds up no other. Returns
// when every job has ended.
void RunJobs(std::deque<PayloadJob>& jobs) {
    std::vector<transfer::WorkerThread> threads;
    threads.reserve(jobs.size());
    for (PayloadJob& job : jobs) {
        transfer::WorkerThread thread(job);
        if (!thread.started()) {
            job.Run();  // no thread to be had: on this one, in turn
            continue;
        }
        threads.push_back(std::move(thread));
    }
    for (transfer::WorkerThread& thread : threads) {
        thread.Join();
    }
}

// The cache folder of the payloads whose blocks are pinned, rid of other releases' files; empty
// when no payload's blocks are pinned or no folder can be had.
std::wstring OpenCache(std::span<const PayloadFile> files, const InstallSettings& settings) {
    std::vector<std::wstring> ours;
    for (const PayloadFile& file : files) {
        if (!file.blockSha256.empty()) {
            ours.push_back(cache::CacheFileName(file.expectedSha256));
        }
    }
    if (ours.empty()) {
        return {};
    }
    const std::wstring folder =
        !settings.cacheFolder.empty() ? settings.cacheFolder : cache::CacheFolder(true);
    for (const std::string& line : cache::RemoveOtherReleases(folder, ours)) {
        Log(settings.log, line);
    }
    Log(settings.log, "cache folder=" + win::QuotedLogValue(win::Utf8(folder), true));
    return folder;
}

std::int64_t TotalSize(std::span<const PayloadFile> files) {
    std::int64_t total = 0;
    for (const PayloadFile& file : files) {
        total += file.expectedSize;
    }
    return total;
}

// Only when every payload counts do they take their final names.
bool CommitJobs(const commit::InstallFolder& target, const std::vector<std::wstring>& names,
                std::deque<PayloadJob>& jobs, const InstallSettings& settings) {
    std::vector<staging::StagedFile> staged;
    for (PayloadJob& job : jobs) {
        if (!job.ok()) {
            return false;  // every staged file goes with `jobs`, and its bytes with it
        }
        staged.push_back(job.TakeStaged());
    }
    const commit::Outcome committed = commit::CommitPayloads(target, names, staged, settings.moves);
    Log(settings.log, commit::CommitLogText(committed));
    return committed.ok();
}

}  // namespace

bool InstallPayloads(const std::wstring& folder, std::wstring_view baseUrl,
                     std::span<const PayloadFile> files, const InstallSettings& settings) {
    const std::wstring_view one[] = {baseUrl};
    return InstallPayloads(folder, one, files, settings);
}

bool InstallPayloads(const std::wstring& folder, std::span<const std::wstring_view> locations,
                     std::span<const PayloadFile> files, const InstallSettings& settings) {
    // The one folder every step works in, found once: the payloads are staged in it, and the
    // recovery and the commit open and rename only what is in it as themselves.
    const commit::InstallFolder target = commit::InstallFolderAt(FullPath(folder));
    if (folder.empty() || target.path.empty()) {
        Log(settings.log, "folder unusable");
        return false;
    }
    const std::vector<std::wstring> names = PayloadNames(files);
    if (!SettleEarlierCommit(target, names, settings)) {
        return false;
    }
    InstallStop stop;
    // Esc cuts the transfers under way through the same signal, for as long as they run.
    std::optional<transfer::EndsWithTheRun> endsWithTheRun(std::in_place, stop.signal());
    // No attempt runs, and no retry starts, once no payload has moved on for the budget's span.
    transfer::ProgressBudget budget(
        settings.env != nullptr ? settings.env->Now() : RetryEnv::Clock::now(),
        settings.transfers.budget);
    std::optional<std::vector<transfer::Target>> bases = ReadLocations(locations, settings.log);
    if (!bases) {
        return false;
    }
    transfer::LocationOrder order(std::move(*bases), settings.locations);
    // The connections to the host beyond each payload's own, for the ranges of a split one.
    transfer::ConnectionSlots slots(settings.split.maxConnectionsPerHost -
                                    static_cast<int>(files.size()));
    transfer::UnsplitHosts unsplit;
    const std::wstring cacheFolder = OpenCache(files, settings);
    const InstallShared install{target.path, settings, stop,    budget,
                                order,       slots,    unsplit, cacheFolder};
    std::deque<PayloadJob> jobs;
    if (!MakeJobs(install, files, jobs)) {
        return false;
    }
    if (settings.progress != nullptr) {
        settings.progress->Begin(TotalSize(files), static_cast<int>(files.size()));
    }
    RunJobs(jobs);
    endsWithTheRun.reset();
    if (!CommitJobs(target, names, jobs, settings)) {
        return false;
    }
    for (PayloadJob& job : jobs) {
        job.RemoveCache();
    }
    jobs.clear();  // every cache file let go of
    cache::RemoveEmptyFolders(cacheFolder);
    if (!cacheFolder.empty()) {
        Log(settings.log, "cache emptied: the install succeeded");
    }
    return true;
}
