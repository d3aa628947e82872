#include "ui/install_logic.h"

#include <gtest/gtest.h>

#include "cstring_print.h"

#include <string>

#include "ui/texts.h"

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

// The texts the code shows, as the user reads them. Everywhere else the tests take them from
// ui/texts.h; the templates' texts are pinned by the resource test, and the ui tests compare
// the windows made from the templates with their UTF-16 names in ui/texts.h.
TEST(Texts, AsTheUserReadsThem) {
    const struct {
        const char* name;
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {"message box caption", ui::kBoxCaption, L"提示"},
        {"missing folder question", ui::kAskCreateFolder, L"目录不存在，需要现在创建吗？"},
        {"folder creation warning", ui::kCreateFolderFailed, L"目录创建失败，请选择有效目录！"},
        {"start question", ui::kStartQuestion, L"【岚朔】下载完成，现在启动吗?"},
        {"busy status", ui::kStatusBase, L"正在下载中,请等待完成"},
        {"folder picker title", ui::kPickerTitle, L"请选择一个文件夹"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::wstring(c.text), std::wstring(c.expected));
    }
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

TEST(ProposedInstallDir, TheInstallersFolderPlusTovekOrNothing) {
    const std::wstring deep = L"C:\\" + std::wstring(300, L'd');
    const struct {
        const char* label;
        std::wstring moduleDir;
        std::wstring proposed;
    } cases[] = {
        {"a Downloads folder", L"C:\\Users\\li\\Downloads", L"C:\\Users\\li\\Downloads\\tovek"},
        {"a drive's root", L"D:", L"D:\\tovek"},
        {"deeper than MAX_PATH", deep, deep + L"\\tovek"},
        {"unknown: nothing proposed rather than the current drive's root", L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ui::ProposedInstallDir(c.moduleDir.c_str()), c.proposed.c_str());
    }
}

}  // namespace
