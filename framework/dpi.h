// The DPI a window is shown at, and what is measured in pixels at it. The manifest makes the
// process per-monitor aware (v2) where Windows has that (Windows 10 1703 and later) and system
// aware before: there the dialog manager rescales the templates' layout, their fonts and the
// non-client area when a window moves to a monitor of another scale, but an icon loaded once
// at a fixed size stays at that size. So each icon is loaded for its window's DPI, again on
// WM_DPICHANGED. The calls that take a DPI came with Windows 10 1607; user32 is asked for them
// at run time, and without them every window is at the system's DPI, which older Windows has
// alone.
#pragma once

#include <windows.h>

#include "win32/scoped_win.h"

namespace framework {

// user32's per-window DPI calls; all null where Windows has none of them.
struct DpiApi {
    UINT(WINAPI* GetDpiForWindow)(HWND) = nullptr;
    int(WINAPI* GetSystemMetricsForDpi)(int, UINT) = nullptr;
    bool loaded() const { return GetDpiForWindow != nullptr; }
};

// The table bound from `user32` (all or none).
DpiApi BindDpiApi(HMODULE user32);
// The process's table, bound once from System32's user32.
const DpiApi& SystemDpiApi();

// The DPI `window` is shown at: its own where `api` has the call, the system's otherwise.
UINT WindowDpi(HWND window, const DpiApi& api = SystemDpiApi());

// System metric `index` (SM_CXICON, SM_CXSMICON, ...) at `dpi`: the system's own value where
// `api` cannot give it at another DPI.
int MetricAt(int index, UINT dpi, const DpiApi& api = SystemDpiApi());

// Icon resource `id` of `module` at the size of metrics `cx`, `cy` (SM_CXICON, SM_CYICON or
// SM_CXSMICON, SM_CYSMICON) at `dpi`, the best of its images scaled to it. The caller destroys
// it (DestroyIcon); null when it cannot be loaded.
HICON LoadIconAt(HINSTANCE module, UINT id, int cx, int cy, UINT dpi,
                 const DpiApi& api = SystemDpiApi());

struct IconTraits {
    using Value = HICON;
    static Value None() { return nullptr; }
    static bool IsValid(Value icon) { return icon != nullptr; }
    static void Close(Value icon) { ::DestroyIcon(icon); }
};
// An icon loaded at a size of our choosing (LoadImageW), which nobody else destroys.
using UniqueIcon = win::Scoped<IconTraits>;

// A window's two icons (the caption's small one, the task bar's and Alt+Tab's big one) from
// icon resource `id`, at the window's DPI.
class WindowIcons {
  public:
    explicit WindowIcons(UINT id) : id_(id) {}
    // Loads both for `dpi` and gives them to `window`; the ones it had before go after that.
    void Set(HWND window, UINT dpi);
    HICON Big() const { return big_.get(); }
    HICON Small() const { return small_.get(); }

  private:
    UINT id_;
    UniqueIcon big_;
    UniqueIcon small_;
};

}  // namespace framework
