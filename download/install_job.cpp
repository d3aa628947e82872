#include "download/install_job.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "commit/commit_outcome.h"
#include "commit/commit_recovery.h"
#include "download/fetch.h"
#include "download/install_log.h"
#include "download/install_path.h"
#include "http/cancel_signal.h"
#include "staging/prefix_digest.h"
#include "staging/staged_file.h"
#include "transfer/retry_wait.h"
#include "transfer/run_end.h"
#include "transfer/split_fetch.h"
#include "win32/scoped_win.h"
#include "win32/utf8.h"

namespace {

using transfer::RetryEnv;

// A staged file as the retry loop sees it: never more than the pinned size on disk, and
// verified by size and digest.
class StagedPayload final : public transfer::ResumableSink {
  public:
    StagedPayload(staging::StagedFile& file, const PayloadFile& spec) : file_(file), spec_(spec) {}

    bool Seek(std::int64_t offset) override { return file_.Seek(offset); }
    bool Write(const char* data, std::size_t len) override {
        const std::int64_t room = spec_.expectedSize - file_.size();
        return room >= 0 && len <= static_cast<std::uint64_t>(room) && file_.Write(data, len);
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
};

// The staged file as the ranges of a split payload write it: each piece at its place, the
// digest taken as the file's start joins up (bytes that came ahead of it read back through the
// staged file's handle), never more than the pinned size.
class StagedRanges final : public transfer::RangeStore {
  public:
    StagedRanges(staging::StagedFile& file, const PayloadFile& spec)
        : file_(file), spec_(spec), digest_(file.handle(), spec.expectedSize) {}
    bool WriteAt(std::int64_t offset, const char* data, std::size_t len) override {
        return file_.WriteAt(offset, data, len, spec_.expectedSize) &&
               digest_.Wrote(offset, data, len);
    }
    bool Verify() override {
        return spec_.expectedSize > kMinPayloadBytes && digest_.Finish() == spec_.expectedSha256;
    }
    void Reset() override { digest_.Reset(); }

  private:
    staging::StagedFile& file_;
    const PayloadFile& spec_;
    staging::PrefixDigest digest_;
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

// One payload on a thread of its own: staged, fetched through its retries, verified.
struct PayloadJob {
    const PayloadFile* file = nullptr;
    const std::wstring* folder = nullptr;
    const InstallSettings* settings = nullptr;
    InstallStop* stop = nullptr;
    RetryEnv::Clock::time_point deadline;
    transfer::PayloadTarget target;
    transfer::LocationOrder* locations = nullptr;
    transfer::ConnectionSlots* slots = nullptr;  // the extra connections of a split payload
    std::string name;
    std::string fileName;  // as the request names it
    staging::StagedFile staged;
    bool ok = false;

    void Run() {
        staged = staging::StagedFile::Create(*folder, file->name);
        if (!staged.valid()) {
            Log(settings->log, "payload " + name + " cannot be staged in the folder");
            Halt();
            return;
        }
        transfer::SystemRetryEnv systemEnv(stop->event());
        transfer::RetryEnv& env = settings->env != nullptr ? *settings->env : systemEnv;
        StagedPayload sink(staged, *file);
        StagedRanges ranges(staged, *file);
        transfer::SplitSetup split{settings->split, slots, &ranges};
        target.split = &split;
        const transfer::FetchOutcome outcome =
            transfer::FetchFromLocations(target, fileName, *locations, sink, settings->transfers,
                                         env, deadline, settings->log, settings->timeoutMs);
        target.split = nullptr;
        ok = outcome.cause == http::Cause::kOk;
        Log(settings->log, "payload " + name + (ok ? " ok" : " failed") +
                               " cause=" + http::CauseName(outcome.cause) +
                               " attempts=" + std::to_string(outcome.attempts) +
                               (outcome.cause == http::Cause::kCancelled ? StoppedBy(*stop) : ""));
        if (!ok) {
            // Out of the install's time, the others are too, at the same moment: each says so.
            if (outcome.cause != http::Cause::kDeadline) {
                Halt();
            }
            staged.Discard();
        }
    }
    // The install cannot succeed any more: nobody should wait for the others.
    void Halt() {
        if (stop->by().empty() && !transfer::RunEnded() && stop->Stop(name)) {
            Log(settings->log, "stopping the other payloads: payload " + name + " failed");
        }
    }
    static DWORD WINAPI Entry(LPVOID self) {
        static_cast<PayloadJob*>(self)->Run();
        return 0;
    }
};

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
    std::vector<std::wstring> names;
    for (const PayloadFile& file : files) {
        names.emplace_back(file.name);
    }
    // A commit that an earlier run left half done is settled before anything else, so even an
    // install that fails leaves the folder whole.
    const commit::Recovery recovered =
        commit::RecoverInterruptedCommits(target, names, settings.moves);
    for (const commit::RecoveryStep& step : recovered.steps) {
        Log(settings.log, commit::RecoveryStepText(step));
    }
    if (!recovered.outcome.ok()) {
        Log(settings.log, commit::RecoveryLogText(recovered.outcome));
        return false;
    }
    InstallStop stop;
    // Esc cuts the transfers under way through the same signal, for as long as they run.
    std::optional<transfer::EndsWithTheRun> endsWithTheRun(std::in_place, stop.signal());
    // No attempt runs, and no retry starts, later than the budget after the install began.
    const auto deadline = (settings.env != nullptr ? settings.env->Now() : RetryEnv::Clock::now()) +
                          settings.transfers.budget;

    std::vector<transfer::Target> bases;
    for (const std::wstring_view url : locations) {
        const std::optional<transfer::Target> base =
            transfer::ParseTarget(WideToNarrow(std::wstring(url)));
        if (!base || base->path.back() != '/') {
            Log(settings.log, "download location " + win::Utf8(url) + " is not usable");
            return false;
        }
        bases.push_back(*base);
    }
    transfer::LocationOrder order(std::move(bases));
    // The connections to the host beyond each payload's own, for the ranges of a split one.
    transfer::ConnectionSlots slots(settings.split.maxConnectionsPerHost -
                                    static_cast<int>(files.size()));
    // Every payload at once, one connection each: a slow or retried one holds up no other.
    std::vector<PayloadJob> jobs(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        PayloadJob& job = jobs[i];
        job.file = &files[i];
        job.folder = &target.path;
        job.settings = &settings;
        job.stop = &stop;
        job.deadline = deadline;
        job.name = win::Utf8(files[i].name);
        job.target.size = files[i].expectedSize;
        job.target.cancel = stop.signal();
        job.target.routes = settings.routes;
        job.locations = &order;
        job.slots = &slots;
        job.fileName = WideToNarrow(files[i].name);
        if (job.fileName.empty() || order.size() == 0 ||
            !transfer::ParseTarget(transfer::DescribeTarget(order.base(0)) + job.fileName)) {
            Log(settings.log, "payload " + job.name + " has no usable address");
            return false;
        }
    }
    std::vector<win::UniqueHandle> threads;
    threads.reserve(jobs.size());
    for (PayloadJob& job : jobs) {
        job.target.name = job.name.c_str();
        win::UniqueHandle thread(CreateThread(nullptr, 0, &PayloadJob::Entry, &job, 0, nullptr));
        if (!thread.valid()) {
            job.Run();  // no thread to be had: on this one, in turn
            continue;
        }
        threads.push_back(std::move(thread));
    }
    for (const win::UniqueHandle& thread : threads) {
        WaitForSingleObject(thread.get(), INFINITE);
    }
    endsWithTheRun.reset();

    std::vector<staging::StagedFile> staged;
    for (PayloadJob& job : jobs) {
        if (!job.ok) {
            return false;  // every staged file goes with `jobs`, and its bytes with it
        }
        staged.push_back(std::move(job.staged));
    }
    const commit::Outcome committed = commit::CommitPayloads(target, names, staged, settings.moves);
    Log(settings.log, commit::CommitLogText(committed));
    return committed.ok();
}
