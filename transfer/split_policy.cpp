#include "transfer/split_policy.h"

#include <algorithm>

namespace transfer {

namespace {

std::int64_t Down(std::int64_t at, std::int64_t block) {
    return at / block * block;
}

std::int64_t Up(std::int64_t at, std::int64_t block) {
    return Down(at + block - 1, block);
}

// The split point of range `r` under the policy (see TakeOver), or -1 when it has none.
std::int64_t SplitPoint(const RunningRange& r, std::int64_t smallest, std::int64_t block) {
    const std::int64_t left = r.end - r.position;
    if (r.position < 0 || left < 2 * smallest) {
        return -1;
    }
    const std::int64_t lowest = Up(r.position + smallest, block);
    const std::int64_t highest = Down(r.end - smallest, block);
    if (lowest > highest) {
        return -1;
    }
    const std::int64_t middle = r.position + left / 2;
    const std::int64_t down = Down(middle, block);
    const std::int64_t up = Up(middle, block);
    return std::clamp(middle - down <= up - middle ? down : up, lowest, highest);
}

}  // namespace

std::vector<ByteRange> InitialRanges(std::int64_t size, const SplitPolicy& policy,
                                     int connectionsFree) {
    if (size < 0) {
        return {};
    }
    if (size <= policy.threshold || connectionsFree < 2) {
        return {{0, size}};
    }
    const std::int64_t block = std::max<std::int64_t>(policy.block, 1);
    const std::int64_t smallest = Up(std::max<std::int64_t>(policy.smallestRange, 1), block);
    const std::int64_t n = std::max<std::int64_t>(
        std::min<std::int64_t>({policy.maxRanges, connectionsFree, size / smallest}), 1);
    std::vector<ByteRange> ranges;
    ranges.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        // Each start at least `smallest` past the one before: size / n is, and rounding every
        // start down by less than a block keeps the whole blocks between them.
        ranges.push_back(
            {Down(i * size / n, block), i + 1 == n ? size : Down((i + 1) * size / n, block)});
    }
    return ranges;
}

std::optional<std::pair<std::size_t, std::int64_t>> TakeOver(std::span<const RunningRange> running,
                                                             const SplitPolicy& policy) {
    const std::int64_t smallest = std::max<std::int64_t>(policy.smallestRange, 1);
    const std::int64_t block = std::max<std::int64_t>(policy.block, 1);
    std::optional<std::pair<std::size_t, std::int64_t>> best;
    std::int64_t bestLeft = 0;
    for (std::size_t i = 0; i < running.size(); ++i) {
        const RunningRange& r = running[i];
        const std::int64_t left = r.end - r.position;
        // Strictly more: among equals the first stays.
        if (left <= bestLeft) {
            continue;
        }
        const std::int64_t at = SplitPoint(r, smallest, block);
        if (at >= 0) {
            best = std::pair{i, at};
            bestLeft = left;
        }
    }
    return best;
}

}  // namespace transfer
