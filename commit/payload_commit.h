// Publishing staged payloads: all of them take their names together, or none does, even when
// the process ends in the middle (the next run settles it: RecoverInterruptedCommits).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "commit/commit_outcome.h"
#include "commit/folder_entry.h"
#include "staging/staged_file.h"

namespace commit {

// Gives each `staged[i]` (a verified download in `folder`) the name `names[i]` there. The
// names are distinct.
// Everything that may wait or fail comes first: each earlier file under a payload name is
// opened as the name it is (sharing violations tried again as `retry` says), each staged file
// is flushed, and a journal naming them all (CommitJournal) is written. Then the renames run
// back to back: earlier files aside under fresh BackupNames (read-only ones too), each staged
// file into place through its handle, never over anything, and the journal marked decided.
// Ok on success: the earlier files are deleted, and the journal with them; one that cannot be
// deleted yet (a program still running from it) is left, with the journal, to the next run.
// When any step fails the outcome says which, on which file and with what error: every step
// taken is undone last first, the folder holds under the payload names exactly what it held
// before, and no staged file remains. A folder, a locked file or a link that cannot be opened
// as itself (Wine's) under a payload name fails the commit before any rename, and so does a
// commit after CloseStaging; CloseStaging waits for one under way. Nothing but the payload
// names and our own fresh names is touched.
Outcome CommitPayloads(const InstallFolder& folder, const std::vector<std::wstring>& names,
                       std::vector<staging::StagedFile>& staged,
                       const RetryPolicy& retry = kDefaultRetry);

// The points between the commit's steps, for tests that end the process there or act on the
// folder then. Numbered as they stand: test programs take them as numbers.
enum class CommitStep {
    kJournalWritten,  // before the first rename
    kMovedAside,      // earlier file `index` renamed aside
    kPublished,       // staged file `index` in place
    kDecided,         // the journal marked decided
    kEarlierDeleted,  // earlier file `index` deleted
    kUndone,          // while undoing: earlier file `index` back under its name
    kEarlierHeld,     // earlier file `index` held by another program: waits, then tries again
};
using CommitStepHook = void (*)(CommitStep step, std::size_t index);
// Tests only: the installer sets none.
void SetCommitStepHook(CommitStepHook hook);

}  // namespace commit
