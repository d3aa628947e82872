#include "transfer/range_book.h"

#include <algorithm>

namespace transfer {

void RangeBook::Open(std::span<const ByteRange> plan) {
    ranges_.clear();
    for (const ByteRange& b : plan) {
        ranges_.push_back(BookRange{b.start, b.end, b.start, true});
    }
}

bool RangeBook::ContinuesAt(std::size_t index, std::int64_t offset) const {
    return offset == ranges_[index].position;
}

Placement RangeBook::Place(std::size_t index, std::size_t len) {
    BookRange& r = ranges_[index];
    Placement placed{r.position, 0};
    // The bytes go on in one piece over each range taken: each round takes one, or ends.
    do {
        const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(
            r.end - r.position, 0, static_cast<std::int64_t>(len - placed.length)));
        r.position += static_cast<std::int64_t>(n);
        placed.length += n;
    } while (r.position == r.end && TakeUnstartedAfter(index));
    return placed;
}

bool RangeBook::TakeUnstartedAfter(std::size_t index) {
    BookRange& r = ranges_[index];
    for (BookRange& next : ranges_) {
        if (&next != &r && next.start == r.end && next.position == next.start &&
            next.end > next.start) {
            r.end = next.end;
            next.end = next.start;
            return true;
        }
    }
    return false;
}

std::int64_t RangeBook::Wanted(std::size_t index) const {
    return std::max<std::int64_t>(ranges_[index].end - ranges_[index].position, 0);
}

bool RangeBook::Finish(std::size_t index) {
    BookRange& r = ranges_[index];
    r.running = false;
    return r.position >= r.end;
}

std::optional<TakeOverPoint> RangeBook::TakeOverLargestRunning(const SplitPolicy& policy) {
    std::vector<RunningRange> running;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        if (ranges_[i].running && ranges_[i].position < ranges_[i].end) {
            running.push_back({ranges_[i].position, ranges_[i].end});
            which.push_back(i);
        }
    }
    const auto split = TakeOver(running, policy);
    if (!split) {
        return std::nullopt;
    }
    const std::size_t from = which[split->first];
    BookRange& r = ranges_[from];
    const std::int64_t at = split->second;
    if (at <= r.position || at >= r.end) {
        return std::nullopt;
    }
    const BookRange later{at, r.end, at, true};
    r.end = at;
    ranges_.push_back(later);
    return TakeOverPoint{from, at, ranges_.size() - 1};
}

bool RangeBook::Complete() const {
    return std::all_of(ranges_.begin(), ranges_.end(),
                       [](const BookRange& r) { return r.position >= r.end; });
}

std::int64_t RangeBook::Contiguous() const {
    std::vector<const BookRange*> byStart;
    for (const BookRange& r : ranges_) {
        byStart.push_back(&r);
    }
    std::sort(byStart.begin(), byStart.end(),
              [](const BookRange* a, const BookRange* b) { return a->start < b->start; });
    std::int64_t covered = 0;
    for (const BookRange* r : byStart) {
        if (r->start > covered) {
            break;
        }
        covered = std::max(covered, r->position);
    }
    return covered;
}

void RangeBook::LeaveToFirst(std::int64_t size) {
    for (std::size_t i = 1; i < ranges_.size(); ++i) {
        ranges_[i].end = std::min(ranges_[i].end, ranges_[i].position);
        ranges_[i].running = false;
    }
    if (!ranges_.empty()) {
        ranges_[0].end = std::max(size, ranges_[0].position);
    }
}

void RangeBook::RestartFirst() {
    if (!ranges_.empty()) {
        ranges_[0].position = std::max(ranges_[0].position, Contiguous());
        ranges_[0].running = true;
    }
}

std::string RangeBook::Starts() const {
    std::string at;
    for (const BookRange& r : ranges_) {
        if (!at.empty()) {
            at += ',';
        }
        at += std::to_string(r.start);
    }
    return at;
}

}  // namespace transfer
