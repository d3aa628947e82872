#include "download/install_job.h"

#include <windows.h>

#include <vector>

#include "download/fetch.h"
#include "download/install_log.h"
#include "download/retry_wait.h"
#include "download/staged_file.h"

namespace {

// Renaming through a handle takes a full path; a folder typed as a relative path means the
// same folder that the dialog tested.
std::wstring FullPath(const std::wstring& folder) {
    const DWORD n = GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    if (n == 0) {
        return {};
    }
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(folder.c_str(), n, full.data(), nullptr);
    if (written == 0 || written >= n) {
        return {};
    }
    full.resize(written);
    return full;
}

// A staged file as the retry loop sees it: never more than the pinned size on disk, and
// verified by size and digest.
class StagedPayload final : public download::ResumableSink {
  public:
    StagedPayload(StagedFile& file, const PayloadFile& spec) : file_(file), spec_(spec) {}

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

  private:
    StagedFile& file_;
    const PayloadFile& spec_;
};

void Log(InstallLog* log, const std::string& text) {
    if (log != nullptr) {
        log->Line(text);
    }
}

}  // namespace

bool InstallPayloads(const std::wstring& folder, std::wstring_view baseUrl,
                     std::span<const PayloadFile> files, const InstallSettings& settings) {
    const std::wstring fullFolder = FullPath(folder);
    if (folder.empty() || fullFolder.empty()) {
        Log(settings.log, "folder unusable");
        return false;
    }
    SystemRetryEnv systemEnv;
    download::RetryEnv& env = settings.env != nullptr ? *settings.env : systemEnv;
    // No retry starts later than the budget after the install began.
    const auto deadline = env.Now() + settings.transfers.budget;

    std::vector<std::wstring> names;
    std::vector<StagedFile> staged;
    names.reserve(files.size());
    staged.reserve(files.size());
    for (const PayloadFile& file : files) {
        const std::string name = LogText(file.name);
        names.emplace_back(file.name);
        download::PayloadTarget target;
        target.size = file.expectedSize;
        target.name = name.c_str();
        if (!SplitDownloadUrl(std::wstring(baseUrl) + file.name, target.host, target.path)) {
            Log(settings.log, "payload " + name + " has no usable address");
            return false;
        }
        StagedFile download = StagedFile::Create(fullFolder, file.name);
        if (!download.valid()) {
            Log(settings.log, "payload " + name + " cannot be staged in the folder");
            return false;  // `staged` goes here, and every byte of ours with it
        }
        StagedPayload sink(download, file);
        const download::FetchOutcome outcome = download::FetchWithRetries(
            target, sink, settings.transfers, env, deadline, settings.log, settings.timeoutMs);
        Log(settings.log, "payload " + name +
                              (outcome.cause == http::Cause::kOk ? " ok" : " failed") +
                              " cause=" + http::CauseName(outcome.cause) +
                              " attempts=" + std::to_string(outcome.attempts));
        if (outcome.cause != http::Cause::kOk) {
            return false;
        }
        staged.push_back(std::move(download));
    }
    const bool committed = CommitPayloads(fullFolder, names, staged, settings.moves);
    Log(settings.log, committed ? "commit ok" : "commit failed: the folder is as it was");
    return committed;
}
