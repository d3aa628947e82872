// The download half of an install, free of any window: fetch, check, then publish.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "download/payload_commit.h"
#include "download/payload_file.h"

// A payload counts only when more than this many body bytes arrived.
inline constexpr std::int32_t kMinPayloadBytes = 1024;

// Fetches every payload from baseUrl + name into a staged file of its own in `folder`
// (StagedFile), strictly one after the other and without stopping at a failure; its digest is
// taken from the bytes as they arrive. A payload counts when more than kMinPayloadBytes arrived
// and its digest is the expected one; one that does not is released at once. Only when all
// count do they take their final names (CommitPayloads); otherwise whatever the folder held
// stays exactly as it was and nothing of ours is left. A commit that an earlier run left
// unfinished in `folder` is settled first (RecoverInterruptedCommits); while it cannot be,
// nothing is fetched. True when the payloads are installed.
bool InstallPayloads(const std::wstring& folder, std::wstring_view baseUrl,
                     std::span<const PayloadFile> files, const RetryPolicy& retry = kDefaultRetry);
