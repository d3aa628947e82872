// Reads a log line's quoted value back as a reader of the log would: the inverse of
// win::QuotedLogValue, and the checks every line carrying outside text must pass. Header only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

// The value quoted right after " `lead`" in `line` (its key and "=", or whatever the line puts
// before the value), and in `rest` what follows its closing quote;
// nullopt when `lead` is not followed by one well-formed quoted value, or appears more
// than once (a value that could pass for the key).
inline std::optional<std::string> ReadQuotedValue(std::string_view line, std::string_view lead,
                                                  std::string_view& rest) {
    const std::string opening = " " + std::string(lead) + "\"";
    const std::size_t at = line.find(opening);
    if (at == std::string_view::npos || line.find(opening, at + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string value;
    for (std::size_t i = at + opening.size(); i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            rest = line.substr(i + 1);
            return value;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++i == line.size()) {
            return std::nullopt;
        }
        if (line[i] == '"' || line[i] == '\\') {
            value += line[i];
        } else if (line[i] == 'x' && i + 2 < line.size()) {
            value += static_cast<char>(std::stoi(std::string(line.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Whether `line` stays one line of text: no control byte at all (a CR, an LF, an ESC that
// would start a terminal's sequence), and with `ascii` no byte above 0x7e either.
inline bool IsOneLine(std::string_view line, bool ascii) {
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || (ascii && byte > 0x7f)) {
            return false;
        }
    }
    return true;
}

}  // namespace testing_support
