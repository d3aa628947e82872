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
         "commit failed step=publish file=tovek.exe error=32: the folder is as it was",
         "recovery failed step=publish file=tovek.exe error=32: an interrupted commit in the "
         "folder cannot be settled"},
        {{FailedStep::kOpenEarlier, L"VMProtectSDK64.dll", ERROR_SUCCESS},
         "commit failed step=open-earlier file=VMProtectSDK64.dll error=0: the folder is as it "
         "was",
         nullptr},
        {{FailedStep::kWriteJournal, L"tovek.exe.1a4-0.commit", ERROR_DISK_FULL},
         "commit failed step=write-journal file=tovek.exe.1a4-0.commit error=112: the folder is "
         "as it was",
         nullptr},
        {{FailedStep::kOpenToUndo, L"vcruntime140.dll.1a4-2.old", ERROR_LOCK_VIOLATION},
         nullptr,
         "recovery failed step=open-to-undo file=vcruntime140.dll.1a4-2.old error=33: an "
         "interrupted commit in the folder cannot be settled"},
        {{FailedStep::kStagingClosed, L"", ERROR_SUCCESS},
         "commit failed step=staging-closed error=0: the folder is as it was",
         "recovery failed step=staging-closed error=0: an interrupted commit in the folder "
         "cannot be settled"},
        // A name as the folder has it, in UTF-8 like the rest of the log.
        {{FailedStep::kMoveAside, L"岚朔.exe", 0xffffffffUL},
         "commit failed step=move-aside file=\xe5\xb2\x9a\xe6\x9c\x94.exe error=4294967295: the "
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

}  // namespace
