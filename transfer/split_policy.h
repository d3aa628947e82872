// How a big payload is fetched in several byte ranges at once: the policy as data, and the pure
// functions that apply it, apart from the requests themselves, so a table test can pin it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace transfer {

struct SplitPolicy {
    // A payload above this is split. Below it, on the links we meet, one connection ends in
    // a few seconds, and the handshakes and slow starts of more would cost about what they save.
    std::int64_t threshold = 16 << 20;
    // At most this many ranges, one connection each, for one payload: past four, a link that is
    // the bottleneck gains nothing more, and a server sees one client as several.
    int maxRanges = 4;
    // Never a range below this, from the start or by a take-over: a connection needs a few
    // mebibytes to leave slow start and run at the link's pace.
    std::int64_t smallestRange = 4 << 20;
    // Across all payloads, never more connections to one host than browsers keep to, so a
    // server or a middlebox that limits a client's connections treats us as any browser.
    int maxConnectionsPerHost = 6;
};
inline constexpr SplitPolicy kSplit{};

// A take-over splits a range at a multiple of this: writes then start on a cluster boundary for
// every NTFS cluster size up to the largest in common use.
inline constexpr std::int64_t kSplitAlignment = 64 << 10;

// Bytes [start, end) of a payload.
struct ByteRange {
    std::int64_t start;
    std::int64_t end;  // exclusive
};

// The ranges a payload of `size` bytes is fetched in at first, in order, covering [0, size)
// with no gap or overlap: one when size <= threshold or fewer than 2 connections are free;
// otherwise min(maxRanges, connectionsFree, size / smallestRange) of equal length, the last
// taking the remainder. Nothing for a negative size.
std::vector<ByteRange> InitialRanges(std::int64_t size, const SplitPolicy& policy,
                                     int connectionsFree);

// A range under way: its next byte and its end (exclusive).
struct RunningRange {
    std::int64_t position;
    std::int64_t end;
};

// Where a free connection takes over part of a running range: the index of the one with the
// most bytes left (the lowest index among equals) and the split point, position + left / 2
// rounded up to a multiple of kSplitAlignment (down where that would reach the end, unrounded
// where no multiple lies inside the range). The running range then ends at the split point, and the
// new one runs from there to its end. Nothing when no range has at least 2 * smallestRange left; a
// range just above that whose position is not aligned may leave the later part short of
// smallestRange by less than kSplitAlignment.
std::optional<std::pair<std::size_t, std::int64_t>> TakeOver(std::span<const RunningRange> running,
                                                             const SplitPolicy& policy);

}  // namespace transfer
