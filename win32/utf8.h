// UTF-16 text of Windows as UTF-8, for the log, the HTTP client's file names and the proxy
// settings handed to the portable rules.
#pragma once

#include <string>
#include <string_view>

namespace win {

// `text` as UTF-8, all of it (NULs included); a lone surrogate becomes U+FFFD. Empty for empty
// text, or when the conversion fails.
std::string Utf8(std::wstring_view text);

}  // namespace win
