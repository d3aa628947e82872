/*
 * Turns a live dialog into plain measurements and judges them without touching a window again.
 * ReadControls walks the direct children, classifies each through KindOf and measures labels with
 * TextWidth. Faults needs only the resulting list and a client rectangle in the same coordinates,
 * so it can also run on a list built by hand. The kind string links the two halves: "edit" decides
 * what is measured, "groupbox" what may overlap.
 */
#include "tools/dialog_layout.h"

#include <cwchar>

#include "tools/gui_driver.h"

namespace layout {

namespace {

std::wstring KindOf(HWND control) {
    wchar_t name[64] = {};
    ::GetClassNameW(control, name, 64);
    // A group box is also of class Button; only the type bits of its style tell it apart, and they
    // hold one value, so they are masked and compared whole.
    const LONG style = ::GetWindowLongW(control, GWL_STYLE);
    if (::_wcsicmp(name, L"Button") == 0) {
        return (style & BS_TYPEMASK) == BS_GROUPBOX ? L"groupbox" : L"button";
    }
    if (::_wcsicmp(name, L"Static") == 0) {
        return L"static";
    }
    if (::_wcsicmp(name, L"Edit") == 0) {
        return L"edit";
    }
    return name;
}

// The width of `text` without its "&" mnemonic marks, in `dc`'s font.
int TextWidth(HDC dc, const std::wstring& text) {
    std::wstring shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The character after a mark is kept even when it is "&": "&Next" measures as "Next" and
        // "A&&B" as "A&B". A lone "&" at the end is measured as it stands.
        if (text[i] == L'&' && i + 1 < text.size()) {
            ++i;
        }
        shown.push_back(text[i]);
    }
    SIZE size{};
    ::GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
    return size.cx;
}

bool Inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

std::wstring Name(const Control& c) {
    return c.kind + L" " + std::to_wstring(c.id) + (c.text.empty() ? L"" : L" \"" + c.text + L"\"");
}

}  // namespace

std::vector<Control> ReadControls(HWND dialog, const wchar_t* face, int points, UINT dpi) {
    std::vector<Control> controls;
    const HDC dc = ::GetDC(dialog);
    // The negative height asks for character height without internal leading: 9 points at 96 DPI
    // give -12.
    const HFONT font =
        ::CreateFontW(-::MulDiv(points, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE,
                      FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                      DEFAULT_QUALITY, DEFAULT_PITCH, face);
    // The earlier font is put back before the delete, since a font still selected into a DC must
    // not be deleted.
    const HGDIOBJ before = ::SelectObject(dc, font);
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (!::IsWindowVisible(child)) {
            continue;
        }
        Control c;
        c.id = ::GetDlgCtrlID(child);
        c.kind = KindOf(child);
        c.text = gui::Text(child);
        ::GetWindowRect(child, &c.box);
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&c.box), 2);
        // An edit box's text is content, not a label; its width stays -1, which the clipping test
        // never finds too wide.
        if (c.kind != L"edit" && !c.text.empty()) {
            c.textWidth = TextWidth(dc, c.text);
        }
        controls.push_back(c);
    }
    ::SelectObject(dc, before);
    ::DeleteObject(font);
    ::ReleaseDC(dialog, dc);
    return controls;
}

std::vector<std::wstring> Faults(const std::vector<Control>& controls, const RECT& client) {
    std::vector<std::wstring> faults;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Control& a = controls[i];
        if (!Inside(a.box, client)) {
            faults.push_back(Name(a) + L" sticks out of the client area");
        }
        // A group box 100 wide leaves 84 for its caption; one of 16 or less keeps its full width.
        const LONG width = a.box.right - a.box.left;
        // A group box's caption sits on its frame, between the corners.
        const LONG room = a.kind == L"groupbox" ? width - 2 * (width > 16 ? 8 : 0) : width;
        if (a.textWidth > room) {
            faults.push_back(Name(a) + L" is clipped: its label needs " +
                             std::to_wstring(a.textWidth) + L" of " + std::to_wstring(room));
        }
        // Starting past i reports each pair once.
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const Control& b = controls[j];
            RECT common{};
            // Boxes that merely share an edge have no common area and pass.
            if (!::IntersectRect(&common, &a.box, &b.box)) {
                continue;
            }
            // Either of the pair may be the group box; a control crossing its frame still counts
            // as an overlap.
            const bool held = (a.kind == L"groupbox" && Inside(b.box, a.box)) ||
                              (b.kind == L"groupbox" && Inside(a.box, b.box));
            if (!held) {
                faults.push_back(Name(a) + L" overlaps " + Name(b));
            }
        }
    }
    return faults;
}

}  // namespace layout
