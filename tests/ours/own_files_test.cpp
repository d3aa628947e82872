#include "ours/own_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(OwnFiles, ATaggedNameReadsBackAsWritten) {
    const wchar_t* const names[] = {L"tovek.exe", L"VMProtectSDK64.dll", L"a"};
    const DWORD pids[] = {0, 1, 0x1a4, 0x10, 0xffffffff};
    const unsigned attempts[] = {0, 9, 10, ours::kNameAttempts - 1};
    const wchar_t* const suffixes[] = {ours::kStagingSuffix, ours::kBackupSuffix, L".commit",
                                       L".done"};
    for (const wchar_t* name : names) {
        for (const DWORD pid : pids) {
            for (const unsigned attempt : attempts) {
                for (const wchar_t* suffix : suffixes) {
                    const std::wstring tagged = ours::TaggedName(name, pid, attempt, suffix);
                    SCOPED_TRACE(std::string(tagged.begin(), tagged.end()));
                    const std::optional<ours::Tag> tag =
                        ours::ParseTaggedName(tagged, name, suffix);
                    ASSERT_TRUE(tag.has_value());
                    EXPECT_EQ(tag->pid, pid);
                    EXPECT_EQ(tag->attempt, attempt);
                }
            }
        }
    }
}

TEST(OwnFiles, OnlyANameExactlyAsTaggedNameWritesItIsOurs) {
    const struct {
        const char* label;
        const wchar_t* candidate;
    } refused[] = {
        {"leading zero in the process id", L"tovek.exe.01a4-3.part"},
        {"a zero process id with a leading zero", L"tovek.exe.00-3.part"},
        {"leading zero in the attempt", L"tovek.exe.1a4-03.part"},
        {"attempt written 00", L"tovek.exe.1a4-00.part"},
        {"upper-case hex", L"tovek.exe.1A4-3.part"},
        {"a 0x prefix", L"tovek.exe.0x1a4-3.part"},
        {"a process id of nine digits", L"tovek.exe.1000000000-3.part"},
        {"attempt 64, one past the last", L"tovek.exe.1a4-64.part"},
        {"attempt 100", L"tovek.exe.1a4-100.part"},
        {"a hex attempt", L"tovek.exe.1a4-a.part"},
        {"a sign", L"tovek.exe.+1a4-3.part"},
        {"a space", L"tovek.exe. 1a4-3.part"},
        {"another suffix", L"tovek.exe.1a4-3.old"},
        {"the suffix in capitals", L"tovek.exe.1a4-3.PART"},
        {"more after the suffix", L"tovek.exe.1a4-3.part.txt"},
        {"no suffix", L"tovek.exe.1a4-3"},
        {"another stem", L"vcruntime140.dll.1a4-3.part"},
        {"the stem in capitals", L"TOVEK.EXE.1a4-3.part"},
        {"the stem cut short", L"tovek.ex.1a4-3.part"},
        {"something before the stem", L"xtovek.exe.1a4-3.part"},
        {"a folder before the stem", L"..\\tovek.exe.1a4-3.part"},
        {"no full stop after the stem", L"tovek.exe1a4-3.part"},
        {"no dash", L"tovek.exe.1a43.part"},
        {"two dashes", L"tovek.exe.1a4--3.part"},
        {"three parts", L"tovek.exe.1a4-3-1.part"},
        {"no process id", L"tovek.exe.-3.part"},
        {"no attempt", L"tovek.exe.1a4-.part"},
        {"only the dash", L"tovek.exe.-.part"},
        {"no tag", L"tovek.exe..part"},
        {"the stem and suffix alone", L"tovek.exe.part"},
        {"the stem alone", L"tovek.exe"},
        {"empty", L""},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.label);
        EXPECT_FALSE(ours::ParseTaggedName(r.candidate, L"tovek.exe", ours::kStagingSuffix));
    }
}

// The walk over the names, with a create that answers each try with the row's refusals in
// turn (the last one again once they run out); 0 makes the file.
TEST(OwnFiles, TheNameWalkTriesAnotherNameOnlyWhileTheRefusalCanMeanAHeldName) {
    constexpr DWORD kMade = 0;
    constexpr DWORD kDenied = ERROR_ACCESS_DENIED;
    const struct {
        const char* label;
        std::vector<DWORD> answers;
        unsigned tries;
        ours::NotMade why;
        DWORD error;
    } rows[] = {
        {"a folder that refuses us: one more name, then its cause",
         {kDenied},
         2,
         ours::NotMade::kAccessDenied,
         kDenied},
        {"every name held by a file: all of them tried",
         {ERROR_FILE_EXISTS},
         ours::kNameAttempts,
         ours::NotMade::kNamesTaken,
         ERROR_FILE_EXISTS},
        {"every name held by a folder: all of them tried",
         {ERROR_ALREADY_EXISTS},
         ours::kNameAttempts,
         ours::NotMade::kNamesTaken,
         ERROR_ALREADY_EXISTS},
        {"a name whose delete is pending, then a free one",
         {kDenied, kMade},
         2,
         ours::NotMade::kNone,
         ERROR_SUCCESS},
        {"held names, then a folder that refuses us",
         {ERROR_FILE_EXISTS, ERROR_FILE_EXISTS, kDenied},
         4,
         ours::NotMade::kAccessDenied,
         kDenied},
        {"two refusals apart still count together",
         {kDenied, ERROR_FILE_EXISTS, kDenied},
         3,
         ours::NotMade::kAccessDenied,
         kDenied},
        {"the first name free", {kMade}, 1, ours::NotMade::kNone, ERROR_SUCCESS},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<std::wstring> tried;
        const ours::MarkedFile made = ours::CreateMarkedFileWith(
            L"C:\\folder",
            [](unsigned attempt) { return ours::StagingName(L"tovek.exe", attempt); },
            [&](const std::wstring& path, win::UniqueHandle& file) {
                tried.push_back(path);
                const DWORD answer = row.answers[std::min(tried.size(), row.answers.size()) - 1];
                if (answer == kMade) {
                    // Any handle that closes: the walk only hands it on.
                    file.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
                    return ours::NewFile::kMade;
                }
                SetLastError(answer);
                return ours::NewFile::kTaken;
            });
        EXPECT_EQ(tried.size(), row.tries);
        EXPECT_EQ(std::set<std::wstring>(tried.begin(), tried.end()).size(), tried.size())
            << "a name tried twice";
        EXPECT_EQ(made.why, row.why);
        EXPECT_EQ(made.valid(), row.why == ours::NotMade::kNone);
        if (made.valid()) {
            EXPECT_EQ(made.path, tried.back());
            EXPECT_EQ(made.attempt, row.tries - 1);
        } else {
            EXPECT_EQ(made.error, row.error);
        }
    }
}

TEST(OwnFiles, TheNameWalkStopsAtAFailureThatNoOtherNameMends) {
    unsigned tries = 0;
    const ours::MarkedFile made = ours::CreateMarkedFileWith(
        L"C:\\folder", [](unsigned attempt) { return ours::StagingName(L"tovek.exe", attempt); },
        [&](const std::wstring&, win::UniqueHandle&) {
            ++tries;
            SetLastError(ERROR_PATH_NOT_FOUND);
            return ours::NewFile::kFailed;
        });
    EXPECT_EQ(tries, 1u);
    EXPECT_FALSE(made.valid());
    EXPECT_EQ(made.why, ours::NotMade::kFailed);
    EXPECT_EQ(made.error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

}  // namespace
