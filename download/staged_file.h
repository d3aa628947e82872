// A payload while it downloads: one handle from creation to publication, its digest taken from
// the bytes as they are written, and gone from the disk unless it is published.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "download/hash_pipe.h"
#include "download/sha256.h"
#include "http/body_sink.h"
#include "win32/scoped_win.h"

// Names of our own files beside payload `name`: "<name>.<pid>-<attempt>.part" while it
// downloads, ".old" for an earlier file moved aside during a commit. Each is taken only if no
// file holds it yet, so `attempt` counts up until one is free (at most kNameAttempts).
std::wstring StagingName(const std::wstring& name, unsigned attempt);
std::wstring BackupName(const std::wstring& name, unsigned attempt);
// The same form for any process id (in hex) and suffix: "<name>.<pid>-<attempt><suffix>".
std::wstring TaggedName(const std::wstring& name, DWORD pid, unsigned attempt,
                        const wchar_t* suffix);
inline constexpr unsigned kNameAttempts = 64;

// True when creating a file failed because its name is taken: by a file, a folder, or a file
// whose delete is still pending (Windows refuses that name with access denied).
bool IsNameTaken(DWORD error);

// True for refusals that pass by themselves: another process holds the file for a moment (a
// virus scanner on a fresh file). Access denied (a read-only file, a folder) never passes.
bool IsPassingLock(DWORD error);

// Gives the file behind `file` (opened with DELETE access) the full path `target`, which must
// be free: an existing file there is never replaced. With `replace`, a file under `target` is
// replaced as the name it is (a link by name, never written through); a folder never is.
bool RenameByHandle(HANDLE file, const std::wstring& target, bool replace = false);

// Marks the file behind `file` (opened with DELETE access) to go when its last handle closes,
// or clears that mark.
bool SetDeleteOnClose(HANDLE file, bool deleteIt);

// Makes a new file of ours at `path`: created only if nothing holds that name (the user's file or
// folder is left alone), writable by us alone, and marked to go when its handle closes, so no
// failure or kill leaves it. kTaken when the name is held (try another), kFailed otherwise.
enum class NewFile { kMade, kTaken, kFailed };
NewFile CreateMarkedFile(const std::wstring& path, win::UniqueHandle& file);

// Ends the making and publishing of staged files for the rest of the process, after waiting for
// a StagingSection under way. Called once the dialog has ended: the process then exits under
// the worker, and a file created but not yet marked, or a commit stopped half way, would be
// left behind.
void CloseStaging();

// Holds off CloseStaging while its holder makes or publishes staged files. Not open once
// staging has closed: then nothing may be made or published. Not reentrant.
class StagingSection {
  public:
    StagingSection();
    StagingSection(const StagingSection&) = delete;
    StagingSection& operator=(const StagingSection&) = delete;
    bool open() const { return open_; }

  private:
    win::ExclusiveLock hold_;
    bool open_;
};

class StagedFile final : public http::BodySink {
  public:
    StagedFile() = default;

    // An empty file for payload `name` in `folder` under a fresh StagingName, created
    // exclusively and marked to go when closed, so neither a failure nor the process's end
    // (killed included) leaves it behind. Others may read it, never write, rename or delete
    // it. Not valid when no such file can be made, or after CloseStaging.
    static StagedFile Create(const std::wstring& folder, const std::wstring& name);

    bool valid() const { return file_.valid(); }
    const std::wstring& path() const { return path_; }
    // For the commit, which records the file's identity and flushes it before any rename.
    HANDLE handle() const { return file_.get(); }

    // Bytes written and hashed so far.
    std::int64_t size() const { return size_; }
    // Where the next bytes go: `offset` == size() goes on (the digest with it, the bytes
    // already held not read again); 0 empties the file and starts the digest afresh. Any
    // other offset, or any offset after a failed write, is refused.
    bool Seek(std::int64_t offset) override;
    // Writes the bytes and feeds them to the digest.
    bool Write(const char* data, std::size_t len) override;
    // The digest of every byte written; nothing after a failed write or digest step. Once per
    // start of the file (a Seek(0) starts another).
    std::optional<Sha256Digest> FinishDigest();

    // Gives the file the full path `finalPath`, which must be free, and keeps it from then
    // on. False (the file still staged and still marked) when that cannot be done.
    bool Publish(const std::wstring& finalPath);
    // Gives the file up, published or not: it is gone once this returns (or, while another
    // process still reads it, when that process lets go).
    void Discard();

  private:
    StagedFile(win::UniqueHandle file, std::wstring path)
        : file_(std::move(file)),
          path_(path),
          stagedPath_(std::move(path)),
          digest_(new (std::nothrow) HashPipe) {}

    win::UniqueHandle file_;
    std::wstring path_;        // where it is now
    std::wstring stagedPath_;  // its staging name
    std::unique_ptr<HashPipe> digest_;
    std::int64_t size_ = 0;
    bool broken_ = false;  // a write or digest step failed: the held bytes are not known
};
