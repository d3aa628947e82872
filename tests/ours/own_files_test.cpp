#include "ours/own_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

}  // namespace
