#include "download/staged_blocks.h"

std::vector<transfer::ByteRange> StagedBlocks::Missing() {
    // The in-order writer's digest thread ends first: from now on only these pieces are written.
    file_.FinishDigest();
    std::vector<transfer::ByteRange> runs;
    for (const cache::BlockRun& run : blocks_.Held().Missing()) {
        runs.push_back({run.start, run.end});
    }
    return runs;
}

bool StagedBlocks::WriteAt(std::int64_t offset, const char* data, std::size_t len) {
    return file_.WriteAt(offset, data, len, spec_.expectedSize) && blocks_.Wrote(offset, data, len);
}

bool StagedBlocks::Verify() {
    return blocks_.Finish() == spec_.expectedSha256;
}

std::string DescribeBlocks(const std::string& name, const staging::BlockDigest& blocks,
                           std::size_t cached, std::size_t cacheBad) {
    const cache::BlockMap held = blocks.Held();
    const std::size_t fetched = held.heldCount() >= cached ? held.heldCount() - cached : 0;
    return "blocks payload=" + name + " count=" + std::to_string(held.count()) +
           " cached=" + std::to_string(cached) + " fetched=" + std::to_string(fetched) +
           " bad=" + std::to_string(blocks.failedCount() - cacheBad);
}
