// The verified blocks of a run's payloads, kept for the next run in this user's local app data
// (never the install folder): one file per payload under its CacheFileName, each block at its
// place in the payload, so the file is never larger than the payload. Nothing in it is trusted:
// the next run checks every block against its pinned digest before it uses it. A file whose
// owner is not one this process's new files get is never used and left alone; a file in use is
// held with no sharing, so a second installer at the same time can neither use nor change it.
// Windows only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "win32/scoped_win.h"

namespace cache {

// "<local app data>\tovek_install\cache" (FOLDERID_LocalAppData; the temporary folder's own
// "tovek_install\cache" where there is none), made when `make` is set and it is missing; empty
// when it cannot be found or made.
std::wstring CacheFolder(bool make);

// The files of other releases in `folder` (cache files named by none of `keep`), each removed
// when it is ours and nobody holds it; each left alone otherwise. One log line per file:
// "cache removed "NAME" reason=other-release" or "cache left-alone "NAME" reason=R" (R:
// held-elsewhere, not-ours, not-a-file).
std::vector<std::string> RemoveOtherReleases(const std::wstring& folder,
                                             std::span<const std::wstring> keep);

// The folder and its parent, where nothing else is in them any more (after a successful
// install); anything left in them stays.
void RemoveEmptyFolders(const std::wstring& folder);

class BlockCache {
  public:
    enum class Refused { kNone, kHeld, kNotOurs, kNotAFile, kError };

    BlockCache() = default;
    // The cache file `name` in `folder`, opened or created, held with no sharing; cut to `size`
    // when longer. Not valid when another run holds it, when its owner is not ours (`owner()`
    // says whose), when it is no plain file, or it cannot be opened: refused() says which.
    static BlockCache Open(const std::wstring& folder, const std::wstring& name, std::int64_t size);

    bool valid() const { return file_.valid(); }
    Refused refused() const { return refused_; }
    const std::wstring& owner() const { return owner_; }
    // Bytes the file holds: the blocks below it may be there.
    std::int64_t size() const { return size_; }
    // Bytes [offset, offset + len) as the file holds them; false when they cannot all be read.
    bool Read(std::int64_t offset, char* into, std::size_t len) const;
    // Writes the bytes at their place and flushes them to the disk: a block counts once both
    // are done (a torn write is just a block that fails its digest next time).
    bool Store(std::int64_t offset, const char* data, std::size_t len);
    // Deletes the file through its handle and lets go of it.
    bool Remove();

  private:
    win::UniqueHandle file_;
    std::int64_t size_ = 0;
    std::int64_t limit_ = 0;
    Refused refused_ = Refused::kNone;
    std::wstring owner_;
};

// The reason for the log: "held-elsewhere", "not-ours", "not-a-file", "error", or "none".
const char* RefusedName(BlockCache::Refused refused);

}  // namespace cache
