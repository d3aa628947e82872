// A staged payload whose blocks are pinned, as the fetch of its missing blocks writes it: each
// piece at its place through the staged file's handle, each block checked as it completes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "download/payload_file.h"
#include "staging/block_digest.h"
#include "staging/staged_file.h"
#include "transfer/block_fill.h"

class StagedBlocks final : public transfer::BlockStore {
  public:
    StagedBlocks(staging::StagedFile& file, staging::BlockDigest& blocks, const PayloadFile& spec)
        : file_(file), blocks_(blocks), spec_(spec) {}

    std::int64_t heldBytes() override { return blocks_.heldBytes(); }
    std::vector<transfer::ByteRange> Missing() override;
    bool WriteAt(std::int64_t offset, const char* data, std::size_t len) override;
    // Every block held and the whole digest the pinned one (the size is the pinned one by then:
    // no byte is written past it).
    bool Verify() override;
    std::vector<std::int64_t> TakeFailed() override { return blocks_.TakeFailed(); }

  private:
    staging::StagedFile& file_;
    staging::BlockDigest& blocks_;
    const PayloadFile& spec_;
};

// "blocks payload=NAME count=N cached=C fetched=F bad=B": how a payload's blocks came, for the
// log once it has ended; `cacheBad` of the blocks that failed were the cache's, not fetched.
std::string DescribeBlocks(const std::string& name, const staging::BlockDigest& blocks,
                           std::size_t cached, std::size_t cacheBad);
