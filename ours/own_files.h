// Files that are ours in the user's folders: the names we give them, how a new one is made so
// that nothing of the user's is touched and nothing of ours outlives us, how one is renamed or
// deleted through its own handle, and the gate that keeps the process's end from catching any
// of that half done. Staging, the commit and the desktop link all make files this way.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "win32/path_text.h"
#include "win32/scoped_win.h"

namespace ours {

// Our names beside a payload or journal `name`: "<name>.<pid>-<attempt><suffix>", the process
// id in hex. Each is taken only if no file holds it yet, so `attempt` counts up until one is
// free (at most kNameAttempts).
inline constexpr unsigned kNameAttempts = 64;
inline constexpr wchar_t kStagingSuffix[] = L".part";  // a payload while it downloads
inline constexpr wchar_t kBackupSuffix[] = L".old";    // an earlier file moved aside by a commit

std::wstring TaggedName(std::wstring_view name, DWORD pid, unsigned attempt,
                        std::wstring_view suffix);
// This process's staging and backup names.
std::wstring StagingName(std::wstring_view name, unsigned attempt);
std::wstring BackupName(std::wstring_view name, unsigned attempt);

struct Tag {
    DWORD pid = 0;
    unsigned attempt = 0;
};
// The tag of `candidate` when it is exactly TaggedName(name, pid, attempt, suffix) for some pid
// and an attempt below kNameAttempts, written as TaggedName writes it (no leading zeros, lower
// case); nothing otherwise.
std::optional<Tag> ParseTaggedName(std::wstring_view candidate, std::wstring_view name,
                                   std::wstring_view suffix);

// 1 to `maxDigits` (at most 16) lower-case hex digits and nothing else, as our names and the
// journal's records write numbers.
std::optional<ULONGLONG> ParseHex(std::wstring_view text, std::size_t maxDigits);

// True when creating a file failed because its name is taken: by a file, a folder, or a file
// whose delete is still pending (Windows refuses that name with access denied, as it refuses
// every name in a folder that refuses us: CreateMarkedFileNamed tells the two apart).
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
// folder is left alone), writable by us alone while we hold it, and marked to go when its handle
// closes, so no failure or kill leaves it. `security`, when given, is the file's own security
// descriptor instead of what it would inherit. kTaken when the name is held (try another),
// kFailed otherwise.
enum class NewFile { kMade, kTaken, kFailed };
NewFile CreateMarkedFile(const std::wstring& path, win::UniqueHandle& file,
                         PSECURITY_DESCRIPTOR security = nullptr);

// Why no file of ours was made, named for the log by NotMadeName.
enum class NotMade {
    kNone,           // one was made
    kNamesTaken,     // every name was held ("names-taken")
    kAccessDenied,   // the folder refuses us ("access-denied"): its ACL, Controlled Folder
                     // Access, an immutable folder
    kFailed,         // creating failed for another reason ("create-failed")
    kStagingClosed,  // after CloseStaging ("staging-closed")
};
const char* NotMadeName(NotMade why);

// Access denied on a new name is how Windows answers for a name held by a file whose delete is
// pending, and how a folder that refuses us answers for every name. So the first is taken for
// a held name and another name is tried; the second is the folder's answer, which every further
// name would get too (Controlled Folder Access shows a notification for each).
inline constexpr unsigned kDeniedTries = 2;

// A new marked file (CreateMarkedFile) in `folder` under the first of nameOf(0), nameOf(1), ...
// up to kNameAttempts that nothing holds; nameOf may give an empty name to pass an attempt over.
// Not valid when every name is taken, the folder refuses us (kDeniedTries access denied), or a
// file cannot be made at all: then `why` says which, with the last refusal's Windows error.
struct MarkedFile {
    win::UniqueHandle file;
    std::wstring path;
    unsigned attempt = 0;
    NotMade why = NotMade::kNone;
    DWORD error = ERROR_SUCCESS;
    bool valid() const { return file.valid(); }
};

// The walk of CreateMarkedFileNamed, over `create` (as CreateMarkedFile: a NewFile, the refusal
// in GetLastError()), so that a test can give it any refusal.
template <typename NameOf, typename Create>
MarkedFile CreateMarkedFileWith(const std::wstring& folder, NameOf nameOf, Create create) {
    MarkedFile made;
    unsigned denied = 0;
    DWORD lastError = ERROR_FILE_EXISTS;
    const auto notMade = [](NotMade why, DWORD error) {
        MarkedFile none;
        none.why = why;
        none.error = error;
        return none;
    };
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::wstring name = nameOf(attempt);
        if (name.empty()) {
            continue;
        }
        made.path = JoinPath(folder, name);
        made.attempt = attempt;
        const NewFile result = create(made.path, made.file);
        if (result == NewFile::kMade) {
            return made;
        }
        lastError = GetLastError();
        if (result == NewFile::kFailed) {
            return notMade(NotMade::kFailed, lastError);
        }
        if (lastError == ERROR_ACCESS_DENIED && ++denied == kDeniedTries) {
            return notMade(NotMade::kAccessDenied, lastError);
        }
    }
    return notMade(NotMade::kNamesTaken, lastError);
}

template <typename NameOf>
MarkedFile CreateMarkedFileNamed(const std::wstring& folder, NameOf nameOf) {
    return CreateMarkedFileWith(folder, nameOf,
                                [](const std::wstring& path, win::UniqueHandle& file) {
                                    return CreateMarkedFile(path, file);
                                });
}

// Ends the making and publishing of our files for the rest of the process, after waiting for a
// StagingSection under way. Called once the dialog has ended: the process then exits under the
// worker, and a file created but not yet marked, or a commit stopped half way, would be left
// behind.
void CloseStaging();

// Holds off CloseStaging while its holder makes or publishes files of ours. Not open once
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

}  // namespace ours
