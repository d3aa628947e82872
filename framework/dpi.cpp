#include "framework/dpi.h"

#include <utility>

#include "framework/text.h"
#include "win32/system_dll.h"

namespace framework {

DpiApi BindDpiApi(HMODULE user32) {
    DpiApi api;
    win::ProcTable bind(user32);
    bind(api.GetDpiForWindow, "GetDpiForWindow");
    bind(api.GetSystemMetricsForDpi, "GetSystemMetricsForDpi");
    return bind.complete() ? api : DpiApi{};
}

const DpiApi& SystemDpiApi() {
    return win::SystemTable<DpiApi>(L"user32.dll", BindDpiApi);
}

UINT WindowDpi(HWND window, const DpiApi& api) {
    if (api.loaded() && window != nullptr) {
        if (const UINT dpi = api.GetDpiForWindow(window); dpi != 0) {
            return dpi;
        }
    }
    const HDC screen = ::GetDC(nullptr);
    const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr) {
        ::ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

int MetricAt(int index, UINT dpi, const DpiApi& api) {
    return api.loaded() ? api.GetSystemMetricsForDpi(index, dpi) : ::GetSystemMetrics(index);
}

HICON LoadIconAt(HINSTANCE module, UINT id, int cx, int cy, UINT dpi, const DpiApi& api) {
    return static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON,
                                           MetricAt(cx, dpi, api), MetricAt(cy, dpi, api),
                                           LR_DEFAULTCOLOR));
}

void WindowIcons::Set(HWND window, UINT dpi) {
    const HINSTANCE module = AfxGetResourceHandle();
    UniqueIcon bigIcon(LoadIconAt(module, id_, SM_CXICON, SM_CYICON, dpi));
    UniqueIcon smallIcon(LoadIconAt(module, id_, SM_CXSMICON, SM_CYSMICON, dpi));
    ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon.get()));
    ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon.get()));
    big_ = std::move(bigIcon);
    small_ = std::move(smallIcon);
}

}  // namespace framework
