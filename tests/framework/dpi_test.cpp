// The DPI calls as the dialogs use them: the window's own DPI and metrics at it where user32 has
// the calls (Windows 10 1607 and later; Wine has them), the system's where it has not (an
// empty table, as on Windows 7, 8 and 8.1).
#include "framework/dpi.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "gui_support.h"

namespace {

UINT ScreenDpi() {
    const HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return static_cast<UINT>(dpi);
}

// A user32 that puts every window at 192 DPI and scales the metrics to it.
UINT WINAPI At192(HWND) {
    return 192;
}
int WINAPI MetricScaled(int index, UINT dpi) {
    return ::MulDiv(::GetSystemMetrics(index), static_cast<int>(dpi),
                    static_cast<int>(ScreenDpi()));
}
constexpr framework::DpiApi kFake{At192, MetricScaled};

TEST(Dpi, TheTableIsAllOrNothing) {
    EXPECT_FALSE(framework::BindDpiApi(nullptr).loaded());
    // kernel32 has neither call.
    const framework::DpiApi none = framework::BindDpiApi(::GetModuleHandleW(L"kernel32.dll"));
    EXPECT_FALSE(none.loaded());
    EXPECT_EQ(none.GetSystemMetricsForDpi, nullptr);
    EXPECT_TRUE(framework::SystemDpiApi().loaded()) << "user32 here has the per-window calls";
}

TEST(Dpi, WithoutTheCallsEveryWindowIsAtTheSystemsDpi) {
    const framework::DpiApi none;
    const HWND desktop = ::GetDesktopWindow();
    EXPECT_EQ(framework::WindowDpi(desktop, none), ScreenDpi());
    EXPECT_EQ(framework::WindowDpi(nullptr, none), ScreenDpi());
    // Asked at another DPI, the system's own value: the only one such a Windows knows.
    EXPECT_EQ(framework::MetricAt(SM_CXICON, 192, none), ::GetSystemMetrics(SM_CXICON));
    const framework::UniqueIcon icon(
        framework::LoadIconAt(nullptr, 32512 /* OIC_SAMPLE */, SM_CXICON, SM_CYICON, 192, none));
    EXPECT_EQ(gui::IconSize(icon.get()).cx, ::GetSystemMetrics(SM_CXICON));
}

TEST(Dpi, WithTheCallsTheWindowsOwnDpiAndMetricsAtIt) {
    EXPECT_EQ(framework::WindowDpi(::GetDesktopWindow(), kFake), 192u);
    const int at192 = framework::MetricAt(SM_CXICON, 192, kFake);
    EXPECT_EQ(at192, ::MulDiv(::GetSystemMetrics(SM_CXICON), 192, static_cast<int>(ScreenDpi())));
    const framework::UniqueIcon icon(
        framework::LoadIconAt(nullptr, 32512 /* OIC_SAMPLE */, SM_CXICON, SM_CYICON, 192, kFake));
    EXPECT_EQ(gui::IconSize(icon.get()).cx, at192);
    EXPECT_EQ(gui::IconSize(icon.get()).cy, at192);
    // The system's own calls scale the same way.
    const framework::DpiApi& real = framework::SystemDpiApi();
    EXPECT_EQ(framework::MetricAt(SM_CXICON, 192, real),
              2 * framework::MetricAt(SM_CXICON, 96, real));
}

}  // namespace
