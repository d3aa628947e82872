#include "app/installer_app.h"

#include <gtest/gtest.h>

#include "cstring_print.h"

namespace {

TEST(InstallerApp, ConstructionSetsRestartSupportOnlyAndLeavesThePathsEmpty) {
    const CtovekinstallApp app;
    EXPECT_EQ(app.m_dwRestartManagerSupportFlags, AFX_RESTART_MANAGER_SUPPORT_RESTART);
    EXPECT_EQ(app.m_dwRestartManagerSupportFlags, 1u);
    EXPECT_TRUE(app.m_strModulePath.IsEmpty());
    EXPECT_TRUE(app.m_strModuleDir.IsEmpty());
    EXPECT_TRUE(app.m_strModuleName.IsEmpty());
    EXPECT_TRUE(app.m_strModuleTitle.IsEmpty());
    EXPECT_TRUE(app.GetAppName().IsEmpty());  // taken from the executable at start
}

TEST(InstallerApp, SplitsTheRunningExecutablesPath) {
    CtovekinstallApp app;
    app.SplitModulePath();
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    EXPECT_EQ(app.m_strModulePath, path);
    EXPECT_EQ(app.m_strModuleDir + L"\\" + app.m_strModuleName, app.m_strModulePath);
    EXPECT_EQ(app.m_strModuleName, L"app_test.exe");
    EXPECT_EQ(app.m_strModuleTitle, L"app_test");
}

TEST(InstallerApp, HelpCommandIsItsOnlyEntry) {
    CtovekinstallApp app;
    LRESULT result = 0;
    EXPECT_TRUE(app.DispatchToMap(WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0, result));
    EXPECT_FALSE(app.DispatchToMap(WM_COMMAND, MAKEWPARAM(IDOK, 0), 0, result));
    EXPECT_FALSE(app.DispatchToMap(WM_TIMER, 0, 0, result));
}

}  // namespace
