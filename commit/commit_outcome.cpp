#include "commit/commit_outcome.h"

#include "win32/utf8.h"

namespace commit {

namespace {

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
    }
    return "unknown";
}

// "<what> ok", or "<what> failed step=... [file=...] error=...: <consequence>". The text after
// the colon stays as it always was, for whoever looks for it in the logs.
std::string LogText(const char* what, const Outcome& outcome, const char* consequence) {
    if (outcome.ok()) {
        return std::string(what) + " ok";
    }
    std::string text = std::string(what) + " failed step=" + StepName(outcome.step);
    if (!outcome.file.empty()) {
        text += " file=" + win::Utf8(outcome.file);
    }
    return text + " error=" + std::to_string(outcome.error) + ": " + consequence;
}

}  // namespace

std::string CommitLogText(const Outcome& outcome) {
    return LogText("commit", outcome, "the folder is as it was");
}

std::string RecoveryLogText(const Outcome& outcome) {
    return LogText("recovery", outcome, "an interrupted commit in the folder cannot be settled");
}

}  // namespace commit
