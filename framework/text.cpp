#include "framework/text.h"

#include <algorithm>

CString::CString(const wchar_t* text, int length) {
    if (text != nullptr && length > 0) {
        s_.assign(text, static_cast<std::size_t>(length));
    }
}

CString CString::Left(int count) const {
    count = std::clamp(count, 0, GetLength());
    return CString(s_.data(), count);
}

CString CString::Mid(int first) const {
    return Mid(first, GetLength());
}

CString CString::Mid(int first, int count) const {
    first = std::clamp(first, 0, GetLength());
    count = std::clamp(count, 0, GetLength() - first);
    return CString(s_.data() + first, count);
}

int CString::ReverseFind(wchar_t ch) const {
    const std::size_t at = s_.rfind(ch);
    return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

CString& CString::operator+=(const CString& other) {
    s_ += other.s_;
    return *this;
}

CString& CString::operator+=(const wchar_t* text) {
    if (text != nullptr) {
        s_ += text;
    }
    return *this;
}

CString& CString::operator+=(wchar_t ch) {
    s_ += ch;
    return *this;
}

BOOL CString::LoadString(UINT id) {
    // A zero buffer size asks for a pointer into the resource itself, which is not terminated:
    // the returned count is its length.
    const wchar_t* resource = nullptr;
    const int length =
        ::LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&resource), 0);
    *this = CString(resource, length);
    return !IsEmpty();
}

HINSTANCE AfxGetResourceHandle() {
    return ::GetModuleHandleW(nullptr);
}

CString operator+(const CString& a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}

CString operator+(const CString& a, const wchar_t* b) {
    CString r(a);
    r += b;
    return r;
}

CString operator+(const wchar_t* a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
