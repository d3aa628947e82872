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
    kDeleteEarlier,  // an earlier file that a decided commit moved aside could not be deleted
    kDeleteJournal,  // a settled journal could not be deleted
};

struct Outcome {
    FailedStep step = FailedStep::kNone;
    std::wstring file;        // its name in the install folder; empty when the step has none
    unsigned long error = 0;  // GetLastError() at the failing call; 0 when no call failed
    bool ok() const { return step == FailedStep::kNone; }
    bool operator==(const Outcome&) const = default;
};

// Why the settling left a journal or a file alone.
enum class LeftAlone {
    kNotOurs,       // its owner is none of this process's (the journal, or a new file it names)
    kOtherFile,     // not the very file the journal recorded (volume, index and size)
    kLinkOrFolder,  // a folder, or a link (under Wine: a name whose file lies elsewhere)
    kCannotOpen,    // it, or its owner, cannot be read
    kNotAJournal,   // not a whole record of ours, or not the one its name says
    kStillRunning,  // its process may still run: its commit may be under way
    kHeld,          // a decided journal another program holds: a later run finishes it
    kNameTaken,     // an earlier file whose payload name another file has taken since: it stays
                    // under its backup name
    kUnfinished,    // a decided journal whose earlier files cannot all be deleted yet
};

// One step of the settling of interrupted commits, for the install log.
struct RecoveryStep {
    enum class Kind {
        kJournal,    // a journal found: its process id as its name gives it, decided or not
        kLeftAlone,  // `file` not touched, for `why`
        kTakenOut,   // a new file deleted
        kPutBack,    // an earlier file under its payload name `file` again, from `from`
        kDeleted,    // an earlier file that a decided commit had moved aside, deleted
        kSettled,    // the journal, its commit finished (decided) or undone, deleted
        kFailed,     // `file` could not be settled at `step`
    };
    Kind kind = Kind::kJournal;
    std::wstring file;  // its name in the install folder
    std::wstring from;  // kPutBack: the backup name it had
    unsigned long pid = 0;
    bool decided = false;
    LeftAlone why = LeftAlone::kNotOurs;
    std::wstring owner;  // kLeftAlone kNotOurs: the owner's SID, "none" when there is none
    FailedStep step = FailedStep::kNone;
    unsigned long error = 0;  // kFailed, kCannotOpen and kHeld: GetLastError() at the call
    bool operator==(const RecoveryStep&) const = default;
};

// The install log's line for one step, each beginning "recovery ", each name in the folder
// quoted as win::QuotedLogValue has it (UTF-8 kept):
//   recovery journal "tovek.exe.1e61-0.commit" pid=7777 undecided
//   recovery left-alone "tovek.exe.1e61-0.commit" reason=not-ours owner=S-1-5-7
//   recovery left-alone "tovek.exe.1e61-0.commit" reason=not-ours owner=S-1-5-32-544: left by a
//     run as administrator; running the installer once more as administrator settles it
//   recovery taken-out "tovek.exe"
//   recovery put-back "tovek.exe" from="tovek.exe.1e61-0.old"
//   recovery deleted "tovek.exe.1e61-0.old"
//   recovery settled "tovek.exe.1e61-0.commit" undone
//   recovery failed step=take-out file="tovek.exe" error=32
std::string RecoveryStepText(const RecoveryStep& step);

// The install log's line for a commit: "commit ok", or
// "commit failed step=publish file="tovek.exe" error=32: the folder is as it was".
std::string CommitLogText(const Outcome& outcome);

// The install log's line for the settling of interrupted commits: "recovery ok", or
// "recovery failed step=open-to-undo file="tovek.exe" error=32: an interrupted commit in the
// folder cannot be settled".
std::string RecoveryLogText(const Outcome& outcome);

}  // namespace commit
