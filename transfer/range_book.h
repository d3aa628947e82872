// The book of a split payload's ranges: which bytes each range has yet to bring, where its
// bytes go, where a free connection takes over, and when the payload is whole. Pure: no I/O, no
// threads and no lock of its own (its owner holds one around every call), so a table test can
// pin every rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transfer/split_policy.h"

namespace transfer {

// One range as the book keeps it.
struct BookRange {
    std::int64_t start = 0;
    std::int64_t end = 0;       // exclusive; comes closer when another takes its later half
    std::int64_t position = 0;  // the next byte to write
    bool running = true;        // its connection is still at it
};

// A free connection's new range: range `from` now ends at `at`, and range `as` runs from `at`
// to where `from` ended before.
struct TakeOverPoint {
    std::size_t from = 0;
    std::int64_t at = 0;
    std::size_t as = 0;
};

// Where the next bytes of a range go: `length` of them at `offset` of the payload (0: the range
// is at its end, and those bytes belong to the range that took its later part over).
struct Placement {
    std::int64_t offset = 0;
    std::size_t length = 0;
};

class RangeBook {
  public:
    // The planned ranges, each running from its start; the book held before is forgotten.
    void Open(std::span<const ByteRange> plan);
    std::size_t size() const { return ranges_.size(); }
    const BookRange& at(std::size_t index) const { return ranges_[index]; }

    // Whether a body that starts at `offset` continues range `index` where it stands: anything
    // else would mix that answer's bytes with the others'.
    bool ContinuesAt(std::size_t index, std::int64_t offset) const;
    // Takes the next `len` bytes of range `index`, as many as its end leaves room for. A range
    // that reaches its end goes on over the range that follows while that one has brought
    // nothing (its connection slow to answer, or refused): the bytes come on the connection
    // that has them, and the other takes none.
    Placement Place(std::size_t index, std::size_t len);
    // How many more bytes range `index` takes.
    std::int64_t Wanted(std::size_t index) const;
    // Range `index`'s connection is done; whether the range reached its end.
    bool Finish(std::size_t index);

    // The later half of the running range with the most left (TakeOver in split_policy.h),
    // booked as a new running range; nothing when none has enough left.
    std::optional<TakeOverPoint> TakeOverLargestRunning(const SplitPolicy& policy);
    // Every byte of every range written.
    bool Complete() const;
    // The bytes [0, n) that every range written so far makes contiguous.
    std::int64_t Contiguous() const;

    // The split ends, and range 0 alone goes on to `size`, the payload's end: every other
    // range ends where it stands (a write of one still under way takes nothing more), and a
    // connection of range 0 still under way goes on past its own end.
    void LeaveToFirst(std::int64_t size);
    // Range 0 runs again from the contiguous bytes on, for a connection that had ended at its
    // end before LeaveToFirst: what the others wrote before that is not asked for again.
    void RestartFirst();
    // The ranges' starts for the log: "0,325000,650000".
    std::string Starts() const;

  private:
    // Range `index`, at its end, goes on over the range that follows if that one has brought
    // nothing; whether it did.
    bool TakeUnstartedAfter(std::size_t index);

    std::vector<BookRange> ranges_;
};

}  // namespace transfer
