#include "download/payload_cache.h"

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
    blocks.Listen(this);
    return line + " file=" + win::QuotedLogValue(win::Utf8(name_), true) +
           " held=" + std::to_string(cached_) + " bad=" + std::to_string(bad);
}

void PayloadCache::Held(std::size_t index, const char* data, std::size_t len) {
    const win::ExclusiveLock hold(lock_);
    file_.Store(cache::BlockStart(index), data, len);
}
