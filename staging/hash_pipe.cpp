#include "staging/hash_pipe.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace staging {

HashPipe::HashPipe(BlockDigest* blocks)
    : digestBlocks_(blocks), blocks_(new (std::nothrow) unsigned char[kBlocks * kBlockSize]) {
    if (blocks_) {
        thread_.reset(CreateThread(nullptr, 0, &HashPipe::ThreadEntry, this, 0, nullptr));
    }
}

HashPipe::~HashPipe() {
    Stop();
}

void HashPipe::Stop() {
    if (!thread_.valid()) {
        return;
    }
    {
        const win::ExclusiveLock hold(lock_);
        closed_ = true;
    }
    WakeAllConditionVariable(&filled_);
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
}

DWORD WINAPI HashPipe::ThreadEntry(LPVOID self) {
    static_cast<HashPipe*>(self)->Drain();
    return 0;
}

void HashPipe::Drain() {
    for (;;) {
        std::size_t block = 0;
        std::size_t size = 0;
        {
            const win::ExclusiveLock hold(lock_);
            while (count_ == 0 && !closed_) {
                SleepConditionVariableSRW(&filled_, &lock_, INFINITE, 0);
            }
            if (count_ == 0) {
                return;  // closed and drained
            }
            block = head_;
            size = sizes_[block];
        }
        // The block stays ours until it is handed back below; Push never writes a filled one.
        const bool ok = Digest(blocks_.get() + block * kBlockSize, size);
        {
            const win::ExclusiveLock hold(lock_);
            failed_ = failed_ || !ok;
            head_ = (head_ + 1) % kBlocks;
            --count_;
        }
        WakeAllConditionVariable(&emptied_);
    }
}

bool HashPipe::Digest(const void* data, std::size_t len) {
    if (digestBlocks_ == nullptr) {
        return hasher_.Update(data, len);
    }
    const bool ok = digestBlocks_->Wrote(digested_, static_cast<const char*>(data), len);
    digested_ += static_cast<std::int64_t>(len);
    return ok;
}

bool HashPipe::Push(const void* data, std::size_t len) {
    if (!thread_.valid()) {
        return Digest(data, len);
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (len > 0) {
        std::size_t block = 0;
        {
            const win::ExclusiveLock hold(lock_);
            while (count_ == kBlocks) {
                SleepConditionVariableSRW(&emptied_, &lock_, INFINITE, 0);
            }
            if (failed_) {
                return false;
            }
            block = (head_ + count_) % kBlocks;
        }
        const std::size_t piece = std::min(len, kBlockSize);
        std::memcpy(blocks_.get() + block * kBlockSize, bytes, piece);
        {
            const win::ExclusiveLock hold(lock_);
            sizes_[block] = piece;
            ++count_;
        }
        WakeAllConditionVariable(&filled_);
        bytes += piece;
        len -= piece;
    }
    return true;
}

std::optional<Sha256Digest> HashPipe::Finish() {
    Stop();
    blocks_.reset();
    if (digestBlocks_ != nullptr) {
        return digestBlocks_->Finish();
    }
    return hasher_.Finish();  // nothing once any piece has failed
}

}  // namespace staging
