// The download half of an install, free of any window: fetch, check, then publish.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "commit/payload_commit.h"
#include "download/payload_file.h"
#include "transfer/install_progress.h"
#include "transfer/location_policy.h"
#include "transfer/payload_fetch.h"
#include "transfer/split_policy.h"

class InstallLog;

// A payload counts only when more than this many body bytes arrived.
inline constexpr std::int32_t kMinPayloadBytes = 1024;

// How hard an install tries; tests shorten the waits.
struct InstallSettings {
    commit::RetryPolicy moves = commit::kDefaultRetry;
    transfer::TransferRetryPolicy transfers = transfer::kTransferRetry;
    int timeoutMs = http::kIoTimeoutMs;
    // Null: real time, cut short by the run's end (EndRun). Otherwise used by every payload's
    // thread at once.
    transfer::RetryEnv* env = nullptr;
    InstallLog* log = nullptr;                 // null: no log
    transfer::RouteChooser* routes = nullptr;  // the ways to the host; null: direct only
    // When a payload is fetched in several ranges at once (transfer/split_fetch.h).
    transfer::SplitPolicy split = transfer::kSplit;
    // How the download locations are raced and when one gives way (transfer/location_policy.h).
    transfer::LocationPolicy locations = transfer::kLocations;
    // Where the verified blocks of payloads whose blocks are pinned are kept across runs
    // (cache/block_cache.h); empty: this user's own, cache::CacheFolder.
    std::wstring cacheFolder;
    // Told how far the install has come (the taskbar reads it); null: nobody.
    transfer::InstallProgress* progress = nullptr;
};

// Fetches every payload from the first of `locations` (base URLs, each + name: the build's own,
// then its fallbacks, transfer/location_fetch.h) that gives it, into a staged file of its own in
// `folder`
// (StagedFile), all at once on a thread each, each through the retries of FetchWithRetries and
// hashed as its bytes arrive. A payload counts when it has exactly its pinned size (more than
// kMinPayloadBytes) and its digest is the expected one. Once one payload has failed for good the
// install cannot succeed, so the others are stopped at once. Only when all count do they take
// their final names (CommitPayloads); otherwise whatever the folder held stays exactly as it was
// and nothing of ours is left. A commit that an earlier run left unfinished in `folder` is
// settled first (RecoverInterruptedCommits); while it cannot be, nothing is fetched. True when
// the payloads are installed.
bool InstallPayloads(const std::wstring& folder, std::span<const std::wstring_view> locations,
                     std::span<const PayloadFile> files, const InstallSettings& settings = {});

// The same from one location.
bool InstallPayloads(const std::wstring& folder, std::wstring_view baseUrl,
                     std::span<const PayloadFile> files, const InstallSettings& settings = {});
