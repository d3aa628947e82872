// Lets GoogleTest print CString values in failure messages.
#pragma once

#include <windows.h>

#include <ostream>
#include <string>

#include "framework/text.h"

inline void PrintTo(const CString& s, std::ostream* os) {
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, s, s.GetLength(), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, s, s.GetLength(), utf8.data(), size, nullptr, nullptr);
    *os << '"' << utf8 << '"';
}
