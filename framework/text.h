// CString: the UI layer's UTF-16 text. A value type over std::wstring with the few operations
// the installer's dialogs use; it converts to a null-terminated LPCWSTR for Win32 calls.
#pragma once

#include <windows.h>

#include <string>

class CString {
  public:
    CString() = default;
    // A null pointer gives the empty string.
    // Implicit, like a string literal, so texts can be passed where a CString is expected.
    CString(const wchar_t* text) : s_(text != nullptr ? text : L"") {}
    CString(const wchar_t* text, int length);

    int GetLength() const { return static_cast<int>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    const wchar_t* GetString() const { return s_.c_str(); }
    // Implicit, so a CString can be passed straight to Win32 calls.
    operator const wchar_t*() const { return s_.c_str(); }

    // The first `count` units (all of them when count exceeds the length; none when negative).
    CString Left(int count) const;
    // From `first` to the end, or `count` units from `first`; clamped to the text.
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    // Index of the last `ch`, or -1.
    int ReverseFind(wchar_t ch) const;

    CString& operator+=(const CString& other);
    CString& operator+=(const wchar_t* text);
    CString& operator+=(wchar_t ch);

    // Replaces the text with string resource `id` of the resource module
    // (AfxGetResourceHandle). FALSE (and the empty string) when the entry is missing or empty.
    BOOL LoadString(UINT id);

    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, const wchar_t* b);
    friend CString operator+(const wchar_t* a, const CString& b);
    // Same length and same units.
    friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
    friend bool operator==(const CString& a, const wchar_t* b) {
        return a.s_ == (b != nullptr ? b : L"");
    }

  private:
    std::wstring s_;
};

// The module holding the dialog templates, strings and icons: the executable. At the bottom of
// the layer, so strings, windows and dialogs all load from it without knowing the application.
HINSTANCE AfxGetResourceHandle();
