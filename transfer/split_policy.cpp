#include "transfer/split_policy.h"

#include <algorithm>

namespace transfer {

std::vector<ByteRange> InitialRanges(std::int64_t size, const SplitPolicy& policy,
                                     int connectionsFree) {
    if (size < 0) {
        return {};
    }
    if (size <= policy.threshold || connectionsFree < 2) {
        return {{0, size}};
    }
    const std::int64_t smallest = std::max<std::int64_t>(policy.smallestRange, 1);
    const std::int64_t n = std::max<std::int64_t>(
        std::min<std::int64_t>({policy.maxRanges, connectionsFree, size / smallest}), 1);
    const std::int64_t length = size / n;
    std::vector<ByteRange> ranges;
    ranges.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        ranges.push_back({i * length, i + 1 == n ? size : (i + 1) * length});
    }
    return ranges;
}

std::optional<std::pair<std::size_t, std::int64_t>> TakeOver(std::span<const RunningRange> running,
                                                             const SplitPolicy& policy) {
    const std::int64_t smallest = std::max<std::int64_t>(policy.smallestRange, 1);
    std::optional<std::size_t> best;
    std::int64_t bestLeft = 0;
    for (std::size_t i = 0; i < running.size(); ++i) {
        const RunningRange& r = running[i];
        const std::int64_t left = r.end - r.position;
        // Strictly more: among equals the first stays.
        if (r.position >= 0 && left >= 2 * smallest && left > bestLeft) {
            best = i;
            bestLeft = left;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    const RunningRange& r = running[*best];
    const std::int64_t middle = r.position + bestLeft / 2;
    const std::int64_t down = middle / kSplitAlignment * kSplitAlignment;
    const std::int64_t up = down == middle ? middle : down + kSplitAlignment;
    const std::int64_t split = up < r.end ? up : down > r.position ? down : middle;
    return std::pair{*best, split};
}

}  // namespace transfer
