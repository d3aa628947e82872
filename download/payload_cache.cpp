#include "download/payload_cache.h"

#include <cstring>
#include <memory>
#include <new>

#include "cache/block_map.h"
#include "cache/cache_name.h"
#include "win32/log_text.h"
#include "win32/utf8.h"

PayloadCache::PayloadCache(const std::wstring& folder, const PayloadFile& spec)
    : spec_(spec), name_(cache::CacheFileName(spec.expectedSha256)) {
    if (!folder.empty()) {
        file_ = cache::BlockCache::Open(folder, name_, spec.expectedSize);
    }
}

PayloadCache::~PayloadCache() {
    StopWriter();
}

std::string PayloadCache::Load(const std::string& name, staging::StagedFile& staged,
                               staging::BlockDigest& blocks) {
    std::string line = "cache payload=" + name;
    if (!file_.valid()) {
        line += " unused reason=" + std::string(cache::RefusedName(file_.refused()));
        if (file_.refused() == cache::BlockCache::Refused::kNotOurs) {
            line += " owner=" + win::Utf8(file_.owner());
        }
        return line;
    }
    const std::unique_ptr<char[]> block(new (std::nothrow) char[cache::kBlockSize]);
    const std::size_t count = cache::BlockCount(spec_.expectedSize);
    for (std::size_t i = 0; block && i < count; ++i) {
        const std::int64_t at = cache::BlockStart(i);
        const auto len = static_cast<std::size_t>(cache::BlockLength(i, spec_.expectedSize));
        if (at + static_cast<std::int64_t>(len) > file_.size()) {
            break;  // the cache ends before this block: none after it either
        }
        // Checked as any block is: one that fails is fetched as if the cache had not held it.
        if (file_.Read(at, block.get(), len) &&
            staged.WriteAt(at, block.get(), len, spec_.expectedSize)) {
            blocks.Wrote(at, block.get(), len);
        }
    }
    const std::size_t bad = blocks.TakeFailed().size();
    cached_ = blocks.Held().heldCount();
    writer_ = transfer::WorkerThread(*this);
    if (writer_.started()) {
        blocks.Listen(this);
    }
    return line + " file=" + win::QuotedLogValue(win::Utf8(name_), true) +
           " held=" + std::to_string(cached_) + " bad=" + std::to_string(bad);
}

void PayloadCache::Held(std::size_t index, const char* data, std::size_t len) {
    {
        const win::ExclusiveLock hold(lock_);
        if (stopping_ || queue_.size() >= kQueued) {
            return;
        }
    }
    Queued block{index, len, std::unique_ptr<char[]>(new (std::nothrow) char[len])};
    if (!block.bytes) {
        return;
    }
    std::memcpy(block.bytes.get(), data, len);
    {
        const win::ExclusiveLock hold(lock_);
        queue_.push_back(std::move(block));
    }
    WakeConditionVariable(&queued_);
}

// The writer: after a short grace, each block queued, written and flushed in turn, until told
// to stop with the queue empty. A payload that is whole within the grace (a fast link, where
// fetching again costs little) never touches the disk for the cache: the blocks verified
// meanwhile beyond the queue are simply not kept.
void PayloadCache::Run() {
    {
        const win::ExclusiveLock hold(lock_);
        const ULONGLONG until = GetTickCount64() + kGraceMs;
        for (ULONGLONG now = GetTickCount64(); !stopping_ && now < until; now = GetTickCount64()) {
            SleepConditionVariableSRW(&queued_, &lock_, static_cast<DWORD>(until - now), 0);
        }
        if (discard_) {
            return;
        }
    }
    for (;;) {
        Queued block;
        {
            const win::ExclusiveLock hold(lock_);
            while (queue_.empty() && !stopping_) {
                SleepConditionVariableSRW(&queued_, &lock_, INFINITE, 0);
            }
            if (queue_.empty()) {
                return;
            }
            block = std::move(queue_.front());
            queue_.pop_front();
        }
        file_.Store(cache::BlockStart(block.index), block.bytes.get(), block.len);
    }
}

void PayloadCache::StopWriter() {
    {
        const win::ExclusiveLock hold(lock_);
        stopping_ = true;
    }
    WakeAllConditionVariable(&queued_);
    writer_.Join();
}

void PayloadCache::Remove() {
    {
        const win::ExclusiveLock hold(lock_);
        discard_ = true;  // nothing more is written for a file about to go
        queue_.clear();
    }
    StopWriter();
    file_.Remove();
}
