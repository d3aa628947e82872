// A payload while it downloads: one handle from creation to publication, its digest taken from
// the bytes as they are written, and gone from the disk unless it is published.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "http/body_sink.h"
#include "ours/own_files.h"
#include "staging/block_digest.h"
#include "staging/hash_pipe.h"
#include "staging/sha256.h"
#include "win32/scoped_win.h"

namespace staging {

class StagedFile final : public http::BodySink {
  public:
    StagedFile() = default;

    // An empty file for payload `name` in `folder` under a fresh StagingName, created
    // exclusively and marked to go when closed, so neither a failure nor the process's end
    // (killed included) leaves it behind. Others may read it, never write, rename or delete
    // it. Not valid when no such file can be made, or after CloseStaging: then whyNotMade()
    // and createError() say why.
    static StagedFile Create(const std::wstring& folder, const std::wstring& name);

    bool valid() const { return file_.valid(); }
    // Of a file Create could not make: why (ours::NotMadeName names it), and the Windows error
    // of the last refusal (ERROR_SUCCESS after CloseStaging).
    ours::NotMade whyNotMade() const { return whyNotMade_; }
    DWORD createError() const { return createError_; }
    // The folder it was created in, and its name there now: its staging name, or the name
    // Publish gave it.
    const std::wstring& folder() const { return folder_; }
    const std::wstring& name() const { return name_; }
    // For the commit, which records the file's identity and flushes it before any rename.
    HANDLE handle() const { return file_.get(); }

    // A file is written one of two ways between two Seek(0)s: in order through Seek and Write,
    // which feed the digest here, or in pieces at any offset through WriteAt, which do not
    // (a PrefixDigest over handle() takes theirs).

    // From now on the bytes written in order go to `blocks` (which checks each block against
    // its pinned digest and takes the whole digest), and a Seek(0) resets it too; before the
    // first byte. It stays the caller's, and outlives the writes.
    void CheckBlocks(BlockDigest* blocks);

    // Bytes written and hashed so far, in order.
    std::int64_t size() const { return size_; }
    // Where the next bytes go: `offset` == size() goes on (the digest with it, the bytes
    // already held not read again); 0 empties the file and starts the digest afresh. Any
    // other offset, or any offset after a failed write, is refused.
    bool Seek(std::int64_t offset) override;
    // Writes the bytes and feeds them to the digest. Refused once WriteAt has written, until
    // a Seek(0).
    bool Write(const char* data, std::size_t len) override;
    // The digest of every byte written; nothing after a failed write or digest step, or once
    // WriteAt has written. Once per start of the file (a Seek(0) starts another).
    std::optional<Sha256Digest> FinishDigest();
    // Writes the bytes at [offset, offset + len), which must lie within [0, limit), whatever
    // was written before; several threads may write at once, each its own bytes. Feeds no
    // digest, and ends the in-order way until a Seek(0), which empties the file. The first
    // bytes so written make the file sparse and `limit` long, so no write waits for the zeros
    // NTFS would write ahead of it.
    bool WriteAt(std::int64_t offset, const char* data, std::size_t len, std::int64_t limit);
    // Up to `n` of the first bytes written, read back through the file's own handle (for the
    // log's evidence of a wrong file); empty when they cannot be read. Called while no writer
    // runs; the in-order way goes on where it was.
    std::string Peek(std::size_t n) const;

    // Gives the file the name `name` in its folder, which must be free, and keeps it from then
    // on. False (the file still staged and still marked), with the reason in GetLastError(),
    // when that cannot be done.
    bool Publish(const std::wstring& name);
    // Gives the file up, published or not: it is gone once this returns (or, while another
    // process still reads it, when that process lets go).
    void Discard();

  private:
    // Makes the file sparse and `size` long, once per start of the file, whichever writer
    // comes first.
    void SpreadOnce(std::int64_t size);

    StagedFile(win::UniqueHandle file, std::wstring folder, std::wstring name)
        : file_(std::move(file)),
          folder_(std::move(folder)),
          name_(name),
          stagedName_(std::move(name)),
          digest_(new (std::nothrow) HashPipe) {}

    win::UniqueHandle file_;
    std::wstring folder_;
    std::wstring name_;        // its name in the folder now
    std::wstring stagedName_;  // its staging name
    std::unique_ptr<HashPipe> digest_;
    BlockDigest* blocks_ = nullptr;
    std::int64_t size_ = 0;
    bool broken_ = false;      // a write or digest step failed: the held bytes are not known
    bool positional_ = false;  // WriteAt wrote since the last Seek(0); set by any writer
    bool spread_ = false;      // sparse and at its whole size since the last Seek(0)
    SRWLOCK spreadLock_ = SRWLOCK_INIT;
    ours::NotMade whyNotMade_ = ours::NotMade::kNone;  // Create made no file: why
    DWORD createError_ = ERROR_SUCCESS;
};

}  // namespace staging
