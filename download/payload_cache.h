// One payload's blocks kept across runs (cache/block_cache.h): at the start each block the
// cache holds is checked against its pinned digest and, when it passes, taken into the staged
// file; each block verified during the run is written to the cache and flushed, on a thread of
// its own so that no transfer waits for the disk; the file is removed once the install has
// succeeded.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "cache/block_cache.h"
#include "download/payload_file.h"
#include "staging/block_digest.h"
#include "staging/staged_file.h"
#include "transfer/worker_thread.h"
#include "win32/scoped_win.h"

class PayloadCache final : public staging::BlockDigest::Listener,
                           private transfer::WorkerThread::Job {
  public:
    // The payload's cache file in `folder`, opened and held (see cache::BlockCache::Open).
    PayloadCache(const std::wstring& folder, const PayloadFile& spec);
    ~PayloadCache() override;
    PayloadCache(const PayloadCache&) = delete;
    PayloadCache& operator=(const PayloadCache&) = delete;

    // Every block of the cache that passes its digest goes to `staged` at its place, through
    // `blocks`, which from then on tells this of each block it verifies. The log's line:
    // "cache payload=NAME file="..." held=K bad=B" or "cache payload=NAME unused
    // reason=R [owner=SID]".
    std::string Load(const std::string& name, staging::StagedFile& staged,
                     staging::BlockDigest& blocks);
    // How many blocks came from the cache.
    std::size_t cached() const { return cached_; }
    // Whether blocks verified from now on are written to the cache (its writer runs): then
    // Held is to be told of them.
    bool writing() const { return writer_.started(); }
    // A block verified this run: copied for the writer, which writes and flushes it so the
    // next run can take it. With kQueued blocks already waiting it is not kept (the cache is
    // a saving, never a duty: the disk does not slow the transfer down).
    void Held(std::size_t index, const char* data, std::size_t len) override;
    // The install succeeded: the writer ends and the file goes.
    void Remove();

  private:
    // At most this many blocks wait for the disk: the memory it takes stays a few blocks.
    static constexpr std::size_t kQueued = 4;
    // How long the writer waits before its first write.
    static constexpr ULONGLONG kGraceMs = 2000;
    struct Queued {
        std::size_t index;
        std::size_t len;
        std::unique_ptr<char[]> bytes;
    };

    void Run() override;
    void StopWriter();

    cache::BlockCache file_;
    const PayloadFile& spec_;
    std::wstring name_;
    std::size_t cached_ = 0;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE queued_ = CONDITION_VARIABLE_INIT;
    std::deque<Queued> queue_;
    bool stopping_ = false;
    bool discard_ = false;  // the install succeeded: nothing more to write
    transfer::WorkerThread writer_;
};
