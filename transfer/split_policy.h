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
    // Every range starts at a multiple of this, and a take-over splits at one: the payload's
    // verification block, so each block comes whole from one range, and each write starts on a
    // cluster boundary for every NTFS cluster size in use.
    std::int64_t block = 1 << 20;
    // A range's attempts that may bring no new byte before the split ends (the first
    // connection then carries the rest alone): a server that refuses extra connections, by
    // status, reset or silence, costs one attempt per range, not the waits of five.
    int rangeFruitlessAttempts = 1;
};
inline constexpr SplitPolicy kSplit{};

// Bytes [start, end) of a payload.
struct ByteRange {
    std::int64_t start;
    std::int64_t end;  // exclusive
};

// The ranges a payload of `size` bytes is fetched in at first, in order, covering [0, size)
// with no gap or overlap: one when size <= threshold or fewer than 2 connections are free;
// otherwise n = min(maxRanges, connectionsFree, size / S) of them, S being smallestRange
// rounded up to whole blocks, range i starting at i * size / n rounded down to a multiple of
// block (so each holds at least S, and lengths differ by at most a block). Nothing for a
// negative size.
std::vector<ByteRange> InitialRanges(std::int64_t size, const SplitPolicy& policy,
                                     int connectionsFree);

// A range under way: its next byte and its end (exclusive).
struct RunningRange {
    std::int64_t position;
    std::int64_t end;
};

// Where a free connection takes over part of a running range: the index of the one with the
// most bytes left (the lowest index among equals) that has a split point, and that point: the
// multiple of block nearest position + left / 2 (the lower of two as near) among those that
// leave both parts at least smallestRange. Ranges with less than 2 * smallestRange left, or
// with no such multiple inside, are passed over; nothing when none is left.
std::optional<std::pair<std::size_t, std::int64_t>> TakeOver(std::span<const RunningRange> running,
                                                             const SplitPolicy& policy);

}  // namespace transfer
