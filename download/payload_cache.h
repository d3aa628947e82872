// One payload's blocks kept across runs (cache/block_cache.h): at the start each block the
// cache holds is checked against its pinned digest and, when it passes, taken into the staged
// file; each block verified during the run is written to the cache and flushed; the file is
// removed once the install has succeeded.
#pragma once

#include <cstddef>
#include <string>

#include "cache/block_cache.h"
#include "download/payload_file.h"
#include "staging/block_digest.h"
#include "staging/staged_file.h"
#include "win32/scoped_win.h"

class PayloadCache final : public staging::BlockDigest::Listener {
  public:
    // The payload's cache file in `folder`, opened and held (see cache::BlockCache::Open).
    PayloadCache(const std::wstring& folder, const PayloadFile& spec);

    bool usable() const { return file_.valid(); }
    // Every block of the cache that passes its digest goes to `staged` at its place, through
    // `blocks`, which from then on tells this of each block it verifies. The log's line:
    // "cache payload=NAME file="..." held=K bad=B" or "cache payload=NAME unused
    // reason=R [owner=SID]".
    std::string Load(const std::string& name, staging::StagedFile& staged,
                     staging::BlockDigest& blocks);
    // How many blocks came from the cache.
    std::size_t cached() const { return cached_; }
    // A block verified this run: written and flushed, so the next run can take it.
    void Held(std::size_t index, const char* data, std::size_t len) override;
    // The install succeeded: the file goes.
    void Remove() { file_.Remove(); }

  private:
    cache::BlockCache file_;
    const PayloadFile& spec_;
    std::wstring name_;
    std::size_t cached_ = 0;
    SRWLOCK lock_ = SRWLOCK_INIT;  // one store at a time
};
