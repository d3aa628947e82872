#include "commit/commit_outcome.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/quoted_value.h"
#include "win32/utf8.h"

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
        // What an elevated run made, as a run that is not elevated finds it: what settles it.
        {left(L"tovek.exe.7777-0.commit", LeftAlone::kNotOurs, 0, L"S-1-5-32-544"),
         "recovery left-alone \"tovek.exe.7777-0.commit\" reason=not-ours owner=S-1-5-32-544: "
         "left by a run as administrator; running the installer once more as administrator "
         "settles it"},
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

// A name in the user's folder is whatever its owner made it: each line naming one stays one line
// and the name reads back as itself from its quotes, with what the line says after it intact.
TEST(CommitOutcome, ANameFromTheFolderStaysOneQuotedValue) {
    using Kind = commit::RecoveryStep::Kind;
    const struct {
        const char* name;
        std::wstring file;
    } names[] = {
        {"a bare CR", L"tovek.exe\rrecovery ok"},
        {"an LF and a forged line", L"tovek.exe\n2027-01-03 10:00:00.000 commit ok"},
        {"escape sequences", L"\x1b[2J\x1b]0;title\x07.exe"},
        {"quotes and another key", L"a\" reason=held error=0 from=\"b.exe"},
        {"backslashes and an escape's text", L"C:\\x41\\\\\\\"\\"},
        {"a lone surrogate", std::wstring(1, static_cast<wchar_t>(0xd800)) + L".exe"},
        {"spaces and UTF-8", L"my \u5c9a\u6714 file.exe"},
        {"a very long name", std::wstring(40000, L'a') + L"\r\n"},
    };
    const struct {
        const char* name;
        const char* lead;
        std::function<std::string(const std::wstring&)> line;
        const char* after;
    } builders[] = {
        {"journal", "journal ",
         [](const std::wstring& f) {
             return commit::RecoveryStepText(Step(Kind::kJournal, f.c_str()));
         },
         " pid=0 undecided"},
        {"left alone", "left-alone ",
         [](const std::wstring& f) {
             commit::RecoveryStep step = Step(Kind::kLeftAlone, f.c_str());
             step.why = commit::LeftAlone::kHeld;
             step.error = ERROR_SHARING_VIOLATION;
             return commit::RecoveryStepText(step);
         },
         " reason=held error=32"},
        {"put back, its name", "put-back ",
         [](const std::wstring& f) {
             commit::RecoveryStep step = Step(Kind::kPutBack, f.c_str());
             step.from = L"tovek.exe.1a4-0.old";
             return commit::RecoveryStepText(step);
         },
         " from=\"tovek.exe.1a4-0.old\""},
        {"put back, from", "from=",
         [](const std::wstring& f) {
             commit::RecoveryStep step = Step(Kind::kPutBack, L"tovek.exe");
             step.from = f;
             return commit::RecoveryStepText(step);
         },
         ""},
        {"a step that failed", "file=",
         [](const std::wstring& f) {
             commit::RecoveryStep step = Step(Kind::kFailed, f.c_str());
             step.step = FailedStep::kTakeOut;
             step.error = ERROR_ACCESS_DENIED;
             return commit::RecoveryStepText(step);
         },
         " error=5"},
        {"a commit that failed", "file=",
         [](const std::wstring& f) {
             Outcome outcome;
             outcome.step = FailedStep::kPublish;
             outcome.file = f;
             outcome.error = ERROR_SHARING_VIOLATION;
             return commit::CommitLogText(outcome);
         },
         " error=32: the folder is as it was"},
    };
    for (const auto& b : builders) {
        SCOPED_TRACE(b.name);
        for (const auto& n : names) {
            SCOPED_TRACE(n.name);
            const std::string line = b.line(n.file);
            EXPECT_TRUE(testing_support::IsOneLine(line, false)) << line.substr(0, 300);
            std::string_view rest;
            const std::optional<std::string> value =
                testing_support::ReadQuotedValue(line, b.lead, rest);
            ASSERT_TRUE(value) << line.substr(0, 300);
            EXPECT_EQ(*value, win::Utf8(n.file));
            EXPECT_EQ(rest.substr(0, std::string_view(b.after).size()), b.after);
        }
    }
}

}  // namespace
