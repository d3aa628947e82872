#include "staging/prefix_digest.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "win32/file_write.h"
#include "win32/scoped_win.h"

namespace staging {

using win::Unlocked;

PrefixDigest::PrefixDigest(HANDLE file, std::int64_t size) : file_(file), size_(size) {
    hasher_.emplace();
}

PrefixDigest::~PrefixDigest() = default;

bool PrefixDigest::Wrote(std::int64_t offset, const char* data, std::size_t len) {
    const win::ExclusiveLock hold(lock_);
    if (failed_) {
        return false;
    }
    if (offset < 0 || offset > size_ || len > static_cast<std::uint64_t>(size_ - offset)) {
        failed_ = true;
        return false;
    }
    const std::int64_t end = offset + static_cast<std::int64_t>(len);
    if (end <= prefix_) {
        return true;  // hashed already
    }
    if (hashing_ || offset > prefix_) {
        // The thread that hashes takes it up from the note, in its turn.
        Note(std::max(offset, prefix_), end);
        return true;
    }
    // This thread hashes: the bytes it was given first, then any noted pieces they reach.
    hashing_ = true;
    const char* from = data + (prefix_ - offset);
    const auto n = static_cast<std::size_t>(end - prefix_);
    bool ok = false;
    {
        const Unlocked hashing(lock_);
        ok = hasher_->Update(from, n);
    }
    if (ok) {
        prefix_ = end;
        ok = Drain();
    }
    failed_ = failed_ || !ok;
    hashing_ = false;
    WakeAllConditionVariable(&idle_);
    return !failed_;
}

void PrefixDigest::Note(std::int64_t start, std::int64_t end) {
    // Merged with every noted piece it overlaps or touches.
    auto next = noted_.upper_bound(start);
    if (next != noted_.begin()) {
        const auto before = std::prev(next);
        if (before->second >= start) {
            start = before->first;
            end = std::max(end, before->second);
            noted_.erase(before);
        }
    }
    while (next != noted_.end() && next->first <= end) {
        end = std::max(end, next->second);
        next = noted_.erase(next);
    }
    noted_.emplace_hint(next, start, end);
}

bool PrefixDigest::Drain() {
    for (;;) {
        if (failed_) {
            return false;  // another writer's piece lay beyond the size
        }
        const auto first = noted_.begin();
        if (first == noted_.end() || first->first > prefix_) {
            return true;
        }
        if (first->second <= prefix_) {
            noted_.erase(first);
            continue;
        }
        if (!block_) {
            block_.reset(new (std::nothrow) char[kBlockSize]);
            if (!block_) {
                return false;
            }
        }
        const std::int64_t at = prefix_;
        const auto n = static_cast<DWORD>(std::min(kBlockSize, first->second - at));
        bool ok = false;
        {
            const Unlocked reading(lock_);
            OVERLAPPED where = win::AtOffset(at);
            DWORD got = 0;
            ok = ReadFile(file_, block_.get(), n, &got, &where) && got == n &&
                 hasher_->Update(block_.get(), n);
        }
        if (!ok) {
            return false;
        }
        prefix_ = at + n;
    }
}

std::int64_t PrefixDigest::prefix() const {
    const win::ExclusiveLock hold(lock_);
    return prefix_;
}

void PrefixDigest::WaitIdle() {
    while (hashing_) {
        SleepConditionVariableSRW(&idle_, &lock_, INFINITE, 0);
    }
}

std::optional<Sha256Digest> PrefixDigest::Finish() {
    const win::ExclusiveLock hold(lock_);
    WaitIdle();
    if (failed_ || prefix_ != size_) {
        return std::nullopt;
    }
    failed_ = true;  // a finished hash takes no more
    return hasher_->Finish();
}

void PrefixDigest::Reset() {
    const win::ExclusiveLock hold(lock_);
    WaitIdle();
    hasher_.emplace();
    noted_.clear();
    prefix_ = 0;
    failed_ = false;
}

}  // namespace staging
