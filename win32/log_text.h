// Text from outside (a server's answer, a certificate's names) as one value of the log's
// KEY=VALUE lines: quoted, with quotes, backslashes and control bytes escaped, so no value can
// end its line or pass for another key. Portable, header only.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace win {

// `keepUtf8`: bytes above 0x7f stay as they are (a name in UTF-8 reads as itself); otherwise
// they are escaped too (bytes that may be anything).
inline std::string QuotedLogValue(std::string_view text, bool keepUtf8) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f || (byte > 0x7f && !keepUtf8)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace win
