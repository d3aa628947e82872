// ASCII text as HTTP reads it: field names, tokens and schemes compare without letter case
// (RFC 9110 5.1, RFC 3986 3.1); nothing here depends on the locale.
#pragma once

#include <algorithm>
#include <string_view>

namespace http {

constexpr char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whole-string ASCII comparison ignoring letter case.
constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

}  // namespace http
