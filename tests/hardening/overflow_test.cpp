// A deliberate overrun in a program built with the installer's flags ends that process with
// STATUS_STACK_BUFFER_OVERRUN instead of returning; its guard is seeded afresh in every run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "child_process.h"

namespace {

constexpr DWORD kStackBufferOverrun = 0xC0000409;

hardening::ChildResult RunProbe(const wchar_t* mode) {
    return hardening::RunChild(hardening::BinDir() / L"overflow_probe.exe", mode);
}

TEST(Overflow, OverrunEndsTheProcess) {
    struct Case {
        const wchar_t* mode;
        const char* what;
    };
    const Case cases[] = {
        {L"stack", "stack protector: a frame's guard overwritten"},
        {L"memcpy", "fortified memcpy past the end"},
        {L"strcpy", "fortified strcpy past the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const hardening::ChildResult r = RunProbe(c.mode);
        ASSERT_TRUE(r.started);
        EXPECT_TRUE(r.ended);
        EXPECT_NE(r.output.find("overrunning"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("returned"), std::string::npos) << r.output;
        EXPECT_EQ(r.exitCode, kStackBufferOverrun) << std::hex << r.exitCode;
    }
}

TEST(Overflow, InBoundsCopiesReturn) {
    const hardening::ChildResult r = RunProbe(L"within");
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_NE(r.output.find("returned"), std::string::npos) << r.output;
}

TEST(Overflow, GuardIsSeededPerRun) {
    const hardening::ChildResult first = RunProbe(L"guard");
    const hardening::ChildResult second = RunProbe(L"guard");
    ASSERT_TRUE(first.ended && second.ended);
    const unsigned long long a = std::strtoull(first.output.c_str(), nullptr, 16);
    const unsigned long long b = std::strtoull(second.output.c_str(), nullptr, 16);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b) << "the same guard in two runs";
    // The terminator byte: a string copy can neither read past nor rewrite the guard.
    EXPECT_EQ(a & 0xFF, 0u);
    EXPECT_EQ(b & 0xFF, 0u);
}

}  // namespace
