// A dialog's controls as it lays them out, read from outside, and what a layout must not do at
// any scale: a control that sticks out of the client area, two that overlap (a group box holds
// the controls inside it, which is no overlap), or a label wider than its control.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace layout {

struct Control {
    int id = 0;
    std::wstring kind;  // "button", "groupbox", "static", "edit" or the class name
    std::wstring text;
    RECT box{};          // in the dialog's client coordinates
    int textWidth = -1;  // the label's width in the dialog's font at its DPI; -1 when unmeasured
};

// The visible child controls of `dialog`, each label measured in a font of `face` at
// `points` at `dpi` (a font of another process cannot be used from here).
std::vector<Control> ReadControls(HWND dialog, const wchar_t* face, int points, UINT dpi);

// What is wrong with `controls` in a client area of `client`, one line each; none when the
// layout holds.
std::vector<std::wstring> Faults(const std::vector<Control>& controls, const RECT& client);

}  // namespace layout
