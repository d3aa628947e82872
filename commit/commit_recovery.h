// Settling a commit that an earlier run left unfinished: killed, crashed, or cut off by a power
// cut or a log-off between its renames.
#pragma once

#include <string>
#include <vector>

#include "commit/commit_outcome.h"
#include "commit/folder_entry.h"
#include "ours/file_owner.h"

namespace commit {

// What a settling did: its outcome, and each step in order, for the install log.
struct Recovery {
    Outcome outcome;
    std::vector<RecoveryStep> steps;
};

// Looks in `folder` for the journals of commits of `names` (CommitJournal) whose process has
// ended, and settles each: a decided one is finished (the earlier files it moved aside are
// deleted), an undecided one undone (its new files taken out, the earlier files put back under
// their names): never a mix of the two. Only a journal that this user's installer wrote is
// acted on: its owner one of this process's (ours::FileOwners), and the new files it names too,
// so a journal another account planted, and the files it names, are left alone; so is one an
// elevated run of this user left to a run that is not elevated (its owner the Administrators
// group: the log says that a run as administrator settles it, as it does). Only files the
// journal names, under our own names or the payload names, and only the very files it recorded
// (FileId), are touched; a link, a folder or another file under such a name is left alone, and
// so is a backup whose payload name another file has taken since. A settled journal is deleted.
// The outcome is not ok when an undecided commit cannot be undone now, and no install should go
// on over it: a file of it locked beyond `retry` (then nothing of it was touched), or one that
// cannot be taken out or put back; it names the first such step. A decided one that cannot be
// finished yet (an earlier program still running) stays for a later run.
Recovery RecoverInterruptedCommits(const InstallFolder& folder,
                                   const std::vector<std::wstring>& names,
                                   const RetryPolicy& retry = kDefaultRetry);

// The same as a run whose new files get `owners` would settle them.
Recovery RecoverInterruptedCommits(const InstallFolder& folder,
                                   const std::vector<std::wstring>& names, const RetryPolicy& retry,
                                   const ours::FileOwners& owners);

}  // namespace commit
