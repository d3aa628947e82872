#include "commit/commit_outcome.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using commit::FailedStep;
using commit::Outcome;

TEST(CommitOutcome, TheLogSaysWhichStepOnWhichFileWithWhatError) {
    const struct {
        Outcome outcome;
        const char* commit;
        const char* recovery;
    } cases[] = {
        {{}, "commit ok", "recovery ok"},
        {{FailedStep::kPublish, L"tovek.exe", ERROR_SHARING_VIOLATION},
         "commit failed step=publish file=\"tovek.exe\" error=32: the folder is as it was",
         "recovery failed step=publish file=\"tovek.exe\" error=32: an interrupted commit in the "
         "folder cannot be settled"},
        {{FailedStep::kOpenEarlier, L"VMProtectSDK64.dll", ERROR_SUCCESS},
         "commit failed step=open-earlier file=\"VMProtectSDK64.dll\" error=0: the folder is as it "
         "was",
         nullptr},
        {{FailedStep::kWriteJournal, L"tovek.exe.1a4-0.commit", ERROR_DISK_FULL},
         "commit failed step=write-journal file=\"tovek.exe.1a4-0.commit\" error=112: the folder "
         "is "
         "as it was",
         nullptr},
        {{FailedStep::kOpenToUndo, L"vcruntime140.dll.1a4-2.old", ERROR_LOCK_VIOLATION},
         nullptr,
         "recovery failed step=open-to-undo file=\"vcruntime140.dll.1a4-2.old\" error=33: an "
         "interrupted commit in the folder cannot be settled"},
        {{FailedStep::kStagingClosed, L"", ERROR_SUCCESS},
         "commit failed step=staging-closed error=0: the folder is as it was",
         "recovery failed step=staging-closed error=0: an interrupted commit in the folder "
         "cannot be settled"},
        // A name as the folder has it, in UTF-8 like the rest of the log.
        {{FailedStep::kMoveAside, L"岚朔.exe", 0xffffffffUL},
         "commit failed step=move-aside file=\"\xe5\xb2\x9a\xe6\x9c\x94.exe\" error=4294967295: "
         "the "
         "folder is as it was",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commit != nullptr ? c.commit : c.recovery);
        if (c.commit != nullptr) {
            EXPECT_EQ(commit::CommitLogText(c.outcome), c.commit);
        }
        if (c.recovery != nullptr) {
            EXPECT_EQ(commit::RecoveryLogText(c.outcome), c.recovery);
        }
    }
}

// Builds a step as the settling records it.
commit::RecoveryStep Step(commit::RecoveryStep::Kind kind, const wchar_t* file) {
    commit::RecoveryStep step;
    step.kind = kind;
    step.file = file;
    return step;
}

TEST(CommitOutcome, EachRecoveryStepIsALineOfItsOwn) {
    using Kind = commit::RecoveryStep::Kind;
    using commit::LeftAlone;
    const auto journal = [](bool decided) {
        commit::RecoveryStep step = Step(Kind::kJournal, L"tovek.exe.7777-0.commit");
        step.pid = 0x7777;
        step.decided = decided;
        return step;
    };
    const auto left = [](const wchar_t* file, LeftAlone why, unsigned long error,
                         const wchar_t* owner) {
        commit::RecoveryStep step = Step(Kind::kLeftAlone, file);
        step.why = why;
        step.error = error;
        step.owner = owner;
        return step;
    };
    commit::RecoveryStep putBack = Step(Kind::kPutBack, L"tovek.exe");
    putBack.from = L"tovek.exe.1a4-0.old";
    commit::RecoveryStep finished = Step(Kind::kSettled, L"tovek.exe.1a4-0.done");
    finished.decided = true;
    commit::RecoveryStep failed = Step(Kind::kFailed, L"岚朔.exe");
    failed.step = FailedStep::kTakeOut;
    failed.error = ERROR_ACCESS_DENIED;
    const struct {
        commit::RecoveryStep step;
        const char* line;
    } cases[] = {
        {journal(false), "recovery journal \"tovek.exe.7777-0.commit\" pid=30583 undecided"},
        {journal(true), "recovery journal \"tovek.exe.7777-0.commit\" pid=30583 decided"},
        {left(L"tovek.exe.7777-0.commit", LeftAlone::kNotOurs, 0, L"S-1-5-7"),
         "recovery left-alone \"tovek.exe.7777-0.commit\" reason=not-ours owner=S-1-5-7"},
        {left(L"tovek.exe", LeftAlone::kOtherFile, 0, L""),
         "recovery left-alone \"tovek.exe\" reason=other-file"},
        {left(L"tovek.exe.1a4-0.old", LeftAlone::kLinkOrFolder, 0, L""),
         "recovery left-alone \"tovek.exe.1a4-0.old\" reason=link-or-folder"},
        {left(L"tovek.exe.1a4-0.commit", LeftAlone::kCannotOpen, ERROR_ACCESS_DENIED, L""),
         "recovery left-alone \"tovek.exe.1a4-0.commit\" reason=cannot-open error=5"},
        {left(L"tovek.exe.1a4-0.done", LeftAlone::kHeld, ERROR_SHARING_VIOLATION, L""),
         "recovery left-alone \"tovek.exe.1a4-0.done\" reason=held error=32"},
        {left(L"tovek.exe.1a4-0.old", LeftAlone::kNameTaken, 0, L""),
         "recovery left-alone \"tovek.exe.1a4-0.old\" reason=name-taken"},
        {Step(Kind::kTakenOut, L"tovek.exe"), "recovery taken-out \"tovek.exe\""},
        {putBack, "recovery put-back \"tovek.exe\" from=\"tovek.exe.1a4-0.old\""},
        {Step(Kind::kDeleted, L"tovek.exe.1a4-0.old"), "recovery deleted \"tovek.exe.1a4-0.old\""},
        {Step(Kind::kSettled, L"tovek.exe.1a4-0.commit"),
         "recovery settled \"tovek.exe.1a4-0.commit\" undone"},
        {finished, "recovery settled \"tovek.exe.1a4-0.done\" finished"},
        {failed, "recovery failed step=take-out file=\"\xe5\xb2\x9a\xe6\x9c\x94.exe\" error=5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(commit::RecoveryStepText(c.step), c.line);
    }
}

}  // namespace
