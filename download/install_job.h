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

// Fetches every payload from baseUrl + name into `folder` under its staging name, strictly
// one after the other and without stopping at a failure. A payload counts when more than
// kMinPayloadBytes arrived and its digest is the expected one. Only when all count do they
// take their final names (CommitPayloads); otherwise, or when that fails, the staged files
// are removed and whatever the folder held under the payload names stays as it was.
// True when the payloads are installed.
bool InstallPayloads(const std::wstring& folder, std::wstring_view baseUrl,
                     std::span<const PayloadFile> files, const RetryPolicy& retry = kDefaultRetry);
