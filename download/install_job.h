// The download half of an install, free of any window: fetch, check, then publish.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "download/payload_commit.h"
#include "download/payload_fetch.h"
#include "download/payload_file.h"

class InstallLog;

// A payload counts only when more than this many body bytes arrived.
inline constexpr std::int32_t kMinPayloadBytes = 1024;

// How hard an install tries; tests shorten the waits.
struct InstallSettings {
    RetryPolicy moves = kDefaultRetry;
    download::TransferRetryPolicy transfers = download::kTransferRetry;
    int timeoutMs = http::kIoTimeoutMs;
    // Null: real time, cut short by CancelRetryWaits. Otherwise used by every payload's thread
    // at once.
    download::RetryEnv* env = nullptr;
    InstallLog* log = nullptr;                 // null: no log
    download::RouteChooser* routes = nullptr;  // the ways to the host; null: direct only
};

// Fetches every payload from baseUrl + name into a staged file of its own in `folder`
// (StagedFile), all at once on a thread each, each through the retries of FetchWithRetries and
// hashed as its bytes arrive. A payload counts when it has exactly its pinned size (more than
// kMinPayloadBytes) and its digest is the expected one. Once one payload has failed for good the
// install cannot succeed, so the others are stopped at once. Only when all count do they take
// their final names (CommitPayloads); otherwise whatever the folder held stays exactly as it was
// and nothing of ours is left. A commit that an earlier run left unfinished in `folder` is
// settled first (RecoverInterruptedCommits); while it cannot be, nothing is fetched. True when
// the payloads are installed.
bool InstallPayloads(const std::wstring& folder, std::wstring_view baseUrl,
                     std::span<const PayloadFile> files, const InstallSettings& settings = {});
