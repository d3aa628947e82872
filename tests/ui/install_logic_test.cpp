#include "ui/install_logic.h"

#include <gtest/gtest.h>

#include "cstring_print.h"

#include <string>

namespace {

const std::wstring kBase = ui::kStatusBase;

TEST(StatusRotation, Table) {
    const struct {
        std::wstring now;
        std::wstring next;
    } cases[] = {
        {kBase, kBase + L"."},
        {kBase + L".", kBase + L".."},
        {kBase + L"..", kBase + L"..."},
        {kBase + L"...", kBase},
        {kBase + L"....", kBase},
        {L"", kBase},
        {L"foreign", kBase},
        {L"正在下载中，请等待完成", kBase},  // full-width comma: not a status text
        {kBase + L" ", kBase},
        {L"正在下载中,请等待完", kBase},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.now.size());
        EXPECT_EQ(ui::NextStatusText(c.now.c_str()), c.next.c_str());
    }
}

TEST(StatusRotation, BaseTextUsesTheAsciiComma) {
    EXPECT_EQ(kBase.size(), 11u);
    EXPECT_EQ(kBase[5], L',');
}

TEST(MinimisedIcon, CentredWithTruncatingDivision) {
    const struct {
        int extent;
        int icon;
        int offset;
    } cases[] = {
        {100, 32, 34}, {101, 32, 35}, {0, 32, -15},  // -31 / 2 truncates to -15, not -16
        {32, 32, 0},   {31, 32, 0},   {30, 32, 0},   // -1 / 2 is 0
        {29, 32, -1},  {48, 48, 0},   {200, 48, 76},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.extent << " " << c.icon);
        EXPECT_EQ(ui::CenteredIconOffset(c.extent, c.icon), c.offset);
    }
}

}  // namespace
