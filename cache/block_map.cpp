#include "cache/block_map.h"

namespace cache {

void BlockMap::Set(std::size_t index, bool held) {
    if (index >= held_.size() || held_[index] == held) {
        return;
    }
    held_[index] = held;
    const std::int64_t length = BlockLength(index, size_);
    if (held) {
        ++heldCount_;
        heldBytes_ += length;
    } else {
        --heldCount_;
        heldBytes_ -= length;
    }
}

void BlockMap::Clear() {
    held_.assign(held_.size(), false);
    heldCount_ = 0;
    heldBytes_ = 0;
}

std::vector<BlockRun> BlockMap::Missing() const {
    std::vector<BlockRun> runs;
    for (std::size_t i = 0; i < held_.size(); ++i) {
        if (held_[i]) {
            continue;
        }
        const std::int64_t start = BlockStart(i);
        const std::int64_t end = start + BlockLength(i, size_);
        if (!runs.empty() && runs.back().end == start) {
            runs.back().end = end;
        } else {
            runs.push_back({start, end});
        }
    }
    return runs;
}

}  // namespace cache
