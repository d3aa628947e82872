// Why a commit, or the settling of one that an earlier run left unfinished, did not succeed:
// the step, the file and the Windows error, for the install log to say.
#pragma once

#include <string>

namespace commit {

enum class FailedStep {
    kNone,           // nothing failed
    kStagingClosed,  // the process is ending: nothing of ours may be published or settled now
    kArguments,      // no payload names, or not one staged file for each
    kStagedFile,     // a payload has no staged file (its download never made one)
    kFlush,          // a staged file's bytes could not be flushed to the disk
    kIdentify,       // a staged file's identity (volume, index, size) could not be read
    kOpenEarlier,    // the earlier file under a payload name could not be opened as itself
                     // (error 0: the name holds a folder or a link, which are left alone)
    kBackupName,     // no free name to move an earlier file aside to
    kOtherVolume,    // an earlier file is not on the staged file's volume (error 0)
    kWriteJournal,   // the journal could not be written and flushed
    kMoveAside,      // an earlier file could not be renamed aside
    kPublish,        // a staged file could not take its payload name
    kMarkDecided,    // the journal could not be renamed decided
    kOpenJournal,    // an interrupted commit's journal is held by another program
    kOpenToUndo,     // a file an interrupted commit left is held by another program
    kTakeOut,        // a new file of an interrupted commit could not be deleted
    kPutBack,        // an earlier file could not take its payload name back
};

struct Outcome {
    FailedStep step = FailedStep::kNone;
    std::wstring file;        // its name in the install folder; empty when the step has none
    unsigned long error = 0;  // GetLastError() at the failing call; 0 when no call failed
    bool ok() const { return step == FailedStep::kNone; }
    bool operator==(const Outcome&) const = default;
};

// The install log's line for a commit: "commit ok", or
// "commit failed step=publish file=tovek.exe error=32: the folder is as it was".
std::string CommitLogText(const Outcome& outcome);

// The install log's line for the settling of interrupted commits: "recovery ok", or
// "recovery failed step=open-to-undo file=tovek.exe error=32: an interrupted commit in the
// folder cannot be settled".
std::string RecoveryLogText(const Outcome& outcome);

}  // namespace commit
