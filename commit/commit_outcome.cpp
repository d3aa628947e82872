/*
 * Turns the results of a commit and of its recovery into single lines of text for the install log.
 * Whole results go through one shared formatter that prints either "ok" or the failed step, the
 * file and the error, while each recovery step gets a line shaped by its kind. Enum values become
 * fixed words, and names from the folder are quoted so that they cannot break the line apart.
 * Nothing here keeps state or calls the file system, so the text is only as right as the fields
 * the caller filled in.
 */
#include "commit/commit_outcome.h"

#include "ours/file_owner.h"
#include "win32/log_text.h"
#include "win32/utf8.h"

namespace commit {

namespace {

// With no default case, a compiler that checks enum switches can point out a new step that has no
// word yet.
const char* StepName(FailedStep step) {
    switch (step) {
        case FailedStep::kNone:
            return "none";
        case FailedStep::kStagingClosed:
            return "staging-closed";
        case FailedStep::kArguments:
            return "arguments";
        case FailedStep::kStagedFile:
            return "staged-file";
        case FailedStep::kFlush:
            return "flush";
        case FailedStep::kIdentify:
            return "identify";
        case FailedStep::kOpenEarlier:
            return "open-earlier";
        case FailedStep::kBackupName:
            return "backup-name";
        case FailedStep::kOtherVolume:
            return "other-volume";
        case FailedStep::kWriteJournal:
            return "write-journal";
        case FailedStep::kMoveAside:
            return "move-aside";
        case FailedStep::kPublish:
            return "publish";
        case FailedStep::kMarkDecided:
            return "mark-decided";
        case FailedStep::kOpenJournal:
            return "open-journal";
        case FailedStep::kOpenToUndo:
            return "open-to-undo";
        case FailedStep::kTakeOut:
            return "take-out";
        case FailedStep::kPutBack:
            return "put-back";
        case FailedStep::kDeleteEarlier:
            return "delete-earlier";
        case FailedStep::kDeleteJournal:
            return "delete-journal";
    }
    // Reached only by a value that matches no enumerator, so the caller always gets a valid string
    // to append.
    return "unknown";
}

const char* ReasonName(LeftAlone why) {
    switch (why) {
        case LeftAlone::kNotOurs:
            return "not-ours";
        case LeftAlone::kOtherFile:
            return "other-file";
        case LeftAlone::kLinkOrFolder:
            return "link-or-folder";
        case LeftAlone::kCannotOpen:
            return "cannot-open";
        case LeftAlone::kNotAJournal:
            return "not-a-journal";
        case LeftAlone::kStillRunning:
            return "still-running";
        case LeftAlone::kHeld:
            return "held";
        case LeftAlone::kNameTaken:
            return "name-taken";
        case LeftAlone::kUnfinished:
            return "unfinished";
    }
    return "unknown";
}

// A name found in the user's folder, as one quoted value of the line: whatever it holds (quotes,
// spaces, "=") it reads as itself and ends neither its key nor its line.
std::string QuotedName(const std::wstring& name) {
    return win::QuotedLogValue(win::Utf8(name), true);
}

// "<what> ok", or "<what> failed step=... [file=...] error=...: <consequence>". The text after
// the colon stays as it always was, for whoever looks for it in the logs.
std::string LogText(const char* what, const Outcome& outcome, const char* consequence) {
    // The step alone decides: a failure with error 0 still prints as one. Staging closed, with no
    // file and no failed call, gives "recovery failed step=staging-closed error=0: " and then the
    // consequence.
    if (outcome.ok()) {
        return std::string(what) + " ok";
    }
    std::string text = std::string(what) + " failed step=" + StepName(outcome.step);
    if (!outcome.file.empty()) {
        text += " file=" + QuotedName(outcome.file);
    }
    return text + " error=" + std::to_string(outcome.error) + ": " + consequence;
}

}  // namespace

std::string CommitLogText(const Outcome& outcome) {
    // The same consequence follows whichever step failed, so it holds only if the commit has
    // undone its own moves before reporting failure.
    return LogText("commit", outcome, "the folder is as it was");
}

std::string RecoveryStepText(const RecoveryStep& step) {
    using Kind = RecoveryStep::Kind;
    const std::string file = QuotedName(step.file);
    switch (step.kind) {
        case Kind::kJournal:
            // The pid is printed in decimal though the journal's name carries it in hex: 1e61 in
            // the name shows as pid=7777.
            return "recovery journal " + file + " pid=" + std::to_string(step.pid) +
                   (step.decided ? " decided" : " undecided");
        case Kind::kLeftAlone: {
            std::string text = "recovery left-alone " + file + " reason=" + ReasonName(step.why);
            if (step.why == LeftAlone::kNotOurs) {
                // Unquoted, since neither a SID nor "none" holds a space or a quote.
                text += " owner=" + win::Utf8(step.owner);
                // An elevated run's files are the Administrators group's; a run that is not
                // elevated may not take them for its user's, an elevated one does.
                if (step.owner == ours::kAdministratorsSid) {
                    text +=
                        ": left by a run as administrator; running the installer once more "
                        "as administrator settles it";
                }
            }
            // Only these two reasons come from a failed call. The others come from comparisons,
            // and a link or folder is reported just when the error is 0.
            if (step.why == LeftAlone::kCannotOpen || step.why == LeftAlone::kHeld) {
                text += " error=" + std::to_string(step.error);
            }
            return text;
        }
        case Kind::kTakenOut:
            return "recovery taken-out " + file;
        case Kind::kPutBack:
            // Here the file is the payload name regained, and `from` the backup name it gave up.
            return "recovery put-back " + file + " from=" + QuotedName(step.from);
        case Kind::kDeleted:
            return "recovery deleted " + file;
        case Kind::kSettled:
            return "recovery settled " + file + (step.decided ? " finished" : " undone");
        case Kind::kFailed:
            // The std::string is needed because two C strings cannot be joined with +.
            return std::string("recovery failed step=") + StepName(step.step) + " file=" + file +
                   " error=" + std::to_string(step.error);
    }
    return "recovery " + file;
}

std::string RecoveryLogText(const Outcome& outcome) {
    // Only failures that should stop the install reach this outcome. A decided journal that is
    // held, or whose earlier files cannot be deleted yet, still gives "recovery ok", and only the
    // step lines tell of it.
    return LogText("recovery", outcome, "an interrupted commit in the folder cannot be settled");
}

}  // namespace commit
