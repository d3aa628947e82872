// A payload as blocks: each checked against a digest of its own, the last one shorter, and the
// book of which of them are held (verified, and on the disk). Pure: no I/O, no threads and no
// lock (its owner holds one), so a table test can pin every rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cache {

// Every payload is checked in blocks of this size, the last one shorter; the manifest pins
// each one's SHA-256 (cmake/TovekPayloadManifest.cmake writes them at the same size).
inline constexpr std::int64_t kBlockSize = std::int64_t{1} << 20;

// How many blocks a payload of `size` bytes has (none for 0 or less).
constexpr std::size_t BlockCount(std::int64_t size) {
    return size <= 0 ? 0 : static_cast<std::size_t>((size + kBlockSize - 1) / kBlockSize);
}
// Where block `index` starts.
constexpr std::int64_t BlockStart(std::size_t index) {
    return static_cast<std::int64_t>(index) * kBlockSize;
}
// How long block `index` of a payload of `size` bytes is (0 past its end).
constexpr std::int64_t BlockLength(std::size_t index, std::int64_t size) {
    const std::int64_t start = BlockStart(index);
    return start >= size ? 0 : (size - start < kBlockSize ? size - start : kBlockSize);
}
// The block byte `offset` lies in.
constexpr std::size_t BlockAt(std::int64_t offset) {
    return offset <= 0 ? 0 : static_cast<std::size_t>(offset / kBlockSize);
}

// Bytes [start, end) of a payload.
struct BlockRun {
    std::int64_t start = 0;
    std::int64_t end = 0;  // exclusive
    bool operator==(const BlockRun&) const = default;
};

class BlockMap {
  public:
    explicit BlockMap(std::int64_t size = 0) : size_(size), held_(BlockCount(size), false) {}

    std::int64_t size() const { return size_; }
    std::size_t count() const { return held_.size(); }
    bool held(std::size_t index) const { return index < held_.size() && held_[index]; }
    // Block `index` is verified and written (false: it is to be fetched again). Out of range
    // is ignored.
    void Set(std::size_t index, bool held);
    // Every block missing again.
    void Clear();

    std::size_t heldCount() const { return heldCount_; }
    std::int64_t heldBytes() const { return heldBytes_; }
    bool complete() const { return heldCount_ == held_.size(); }
    // The runs of blocks not held, in order, each as long as the blocks in a row allow: what is
    // still to be fetched.
    std::vector<BlockRun> Missing() const;

  private:
    std::int64_t size_;
    std::vector<bool> held_;
    std::size_t heldCount_ = 0;
    std::int64_t heldBytes_ = 0;
};

}  // namespace cache
