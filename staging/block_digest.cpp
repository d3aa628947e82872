#include "staging/block_digest.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "win32/file_write.h"
#include "win32/scoped_win.h"

namespace staging {

using cache::BlockLength;
using cache::BlockStart;
using cache::kBlockSize;

BlockDigest::BlockDigest(HANDLE file, std::int64_t size, std::span<const Sha256Digest> pins)
    : file_(file), size_(size), pins_(pins), held_(size) {
    whole_.emplace();
    broken_ = pins_.size() != held_.count();
}

BlockDigest::~BlockDigest() = default;

bool BlockDigest::Wrote(std::int64_t offset, const char* data, std::size_t len) {
    if (offset < 0 || offset > size_ || len > static_cast<std::uint64_t>(size_ - offset)) {
        const win::ExclusiveLock hold(lock_);
        broken_ = true;
        return false;
    }
    // Piece by piece, one block each.
    while (len > 0) {
        const std::size_t index = cache::BlockAt(offset);
        const std::int64_t at = offset - BlockStart(index);
        const std::int64_t n =
            std::min(static_cast<std::int64_t>(len), BlockLength(index, size_) - at);
        if (!WrotePiece(index, at, data, n)) {
            return false;
        }
        offset += n;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

bool BlockDigest::WrotePiece(std::size_t index, std::int64_t at, const char* data, std::int64_t n) {
    const win::ExclusiveLock hold(lock_);
    if (broken_) {
        return false;
    }
    if (held_.held(index)) {
        return true;  // verified already: the same bytes again
    }
    Pending& block = pending_[index];
    if (at == 0 && block.hashed > 0 && !block.busy) {
        // A writer takes the block from its start again: what was written before is forgotten.
        block = Pending{};
    }
    block.written += n;
    if (block.inOrder && !block.busy && at == block.hashed) {
        if (at == 0) {
            block.hasher.reset(new (std::nothrow) Sha256Hasher);
            block.copy = TakeBuffer();
        }
        block.busy = true;
        ++busy_;
        bool ok = false;
        {
            const win::Unlocked hashing(lock_);
            ok = block.hasher && block.hasher->Update(data, static_cast<std::size_t>(n));
            if (ok && block.copy) {
                std::memcpy(block.copy.get() + at, data, static_cast<std::size_t>(n));
            }
        }
        block.busy = false;
        --busy_;
        WakeAllConditionVariable(&idle_);
        if (!ok) {
            broken_ = true;
            return false;
        }
        block.hashed += n;
    } else {
        block.inOrder = false;  // checked by reading it back once written
    }
    if (block.written < BlockLength(index, size_) || block.busy) {
        return true;
    }
    return Check(index, block) && Drain();
}

// Block `index` is written whole: held when its digest is the pinned one (and told to the
// listener with its bytes), else forgotten.
bool BlockDigest::Check(std::size_t index, Pending& block) {
    const auto length = static_cast<std::size_t>(BlockLength(index, size_));
    std::unique_ptr<char[]> bytes = std::move(block.copy);
    const std::unique_ptr<Sha256Hasher> hasher = std::move(block.hasher);
    const bool inOrder = block.inOrder && hasher;
    pending_.erase(index);
    std::optional<Sha256Digest> digest;
    ++busy_;
    {
        const win::Unlocked working(lock_);
        if (inOrder) {
            digest = hasher->Finish();
        } else {
            // Its bytes did not all come in order from one writer: read back once, here.
            bytes.reset(new (std::nothrow) char[kBlockSize]);
            Sha256Hasher whole;
            if (bytes && ReadBlock(index, bytes.get()) && whole.Update(bytes.get(), length)) {
                digest = whole.Finish();
            }
        }
        if (digest && *digest == pins_[index] && listener_ != nullptr && bytes) {
            listener_->Held(index, bytes.get(), length);
        }
    }
    --busy_;
    WakeAllConditionVariable(&idle_);
    if (!digest) {
        broken_ = true;
        return false;
    }
    if (*digest != pins_[index]) {
        failed_.push_back(BlockStart(index));
        ++failedCount_;
        return true;
    }
    held_.Set(index, true);
    if (index == joined_) {
        GiveBuffer(std::move(joinable_));
        joinable_ = std::move(bytes);  // the whole digest takes it next, from memory
        joinableIndex_ = index;
    } else {
        GiveBuffer(std::move(bytes));
    }
    return true;
}

std::unique_ptr<char[]> BlockDigest::TakeBuffer() {
    if (spare_.empty()) {
        return std::unique_ptr<char[]>(new (std::nothrow) char[kBlockSize]);
    }
    std::unique_ptr<char[]> buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
}

void BlockDigest::GiveBuffer(std::unique_ptr<char[]> buffer) {
    if (buffer && spare_.size() < kSpareBuffers) {
        spare_.push_back(std::move(buffer));
    }
}

bool BlockDigest::ReadBlock(std::size_t index, char* into) {
    const auto n = static_cast<DWORD>(BlockLength(index, size_));
    OVERLAPPED where = win::AtOffset(BlockStart(index));
    DWORD got = 0;
    return ReadFile(file_, into, n, &got, &where) && got == n;
}

// The whole digest goes on over the verified blocks that follow what it has taken: from a
// block's copy when it has one, else read back from the file.
bool BlockDigest::Drain() {
    if (joining_) {
        return true;  // the thread at it takes these up in its turn
    }
    joining_ = true;
    ++busy_;
    bool ok = true;
    while (ok && joined_ < held_.count() && held_.held(joined_)) {
        const std::size_t index = joined_;
        std::unique_ptr<char[]> bytes;
        const bool inMemory = joinable_ && joinableIndex_ == index;
        bytes = inMemory ? std::move(joinable_) : TakeBuffer();
        {
            const win::Unlocked joining(lock_);
            if (!inMemory) {
                ok = bytes && ReadBlock(index, bytes.get());
            }
            ok = ok &&
                 whole_->Update(bytes.get(), static_cast<std::size_t>(BlockLength(index, size_)));
        }
        joined_ = index + 1;
        GiveBuffer(std::move(bytes));
    }
    joining_ = false;
    --busy_;
    WakeAllConditionVariable(&idle_);
    broken_ = broken_ || !ok;
    return ok;
}

void BlockDigest::WaitIdle() {
    while (busy_ > 0) {
        SleepConditionVariableSRW(&idle_, &lock_, INFINITE, 0);
    }
}

std::optional<Sha256Digest> BlockDigest::Finish() {
    const win::ExclusiveLock hold(lock_);
    WaitIdle();
    if (broken_ || joined_ != held_.count()) {
        return std::nullopt;
    }
    if (!done_) {
        done_ = whole_->Finish();
    }
    return done_;
}

void BlockDigest::Reset() {
    const win::ExclusiveLock hold(lock_);
    WaitIdle();
    held_.Clear();
    pending_.clear();
    joinable_.reset();
    whole_.emplace();
    joined_ = 0;
    done_.reset();
    broken_ = pins_.size() != held_.count();
}

cache::BlockMap BlockDigest::Held() const {
    const win::ExclusiveLock hold(lock_);
    return held_;
}

std::int64_t BlockDigest::heldBytes() const {
    const win::ExclusiveLock hold(lock_);
    return held_.heldBytes();
}

void BlockDigest::Listen(Listener* listener) {
    const win::ExclusiveLock hold(lock_);
    WaitIdle();
    listener_ = listener;
}

std::size_t BlockDigest::failedCount() const {
    const win::ExclusiveLock hold(lock_);
    return failedCount_;
}

std::vector<std::int64_t> BlockDigest::TakeFailed() {
    const win::ExclusiveLock hold(lock_);
    std::vector<std::int64_t> failed;
    failed.swap(failed_);
    return failed;
}

}  // namespace staging
