#include "http/header_parser.h"

#include <string_view>

std::string TrimLeadingSpaces(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == 0 || first == std::string::npos) {
        return text;
    }
    return text.substr(first);
}

void SplitHeaderLine(HeaderLine& line) {
    const std::size_t colon = line.text.find(':');
    if (colon != std::string::npos && colon > 0) {
        line.name = line.text.substr(0, colon);
        line.value = TrimLeadingSpaces(line.text.substr(colon + 1));
        return;
    }
    static constexpr std::string_view kVersion = "HTTP/1.1";
    if (line.text.find(kVersion) == 0) {
        line.name = std::string(kVersion);
        line.value = TrimLeadingSpaces(line.text.substr(kVersion.size()));
    }
}

std::int32_t ParseResponseHeaders(const char* data, std::int32_t len,
                                  std::vector<HeaderLine>& lines) {
    if (data == nullptr || len <= 0) {
        return -1;
    }
    std::int32_t lineStart = 0;
    for (std::int32_t i = 0; i + 1 < len; ++i) {
        if (data[i] != '\r' || data[i + 1] != '\n') {
            continue;
        }
        HeaderLine line;
        line.begin = lineStart;
        line.end = i;
        line.text.assign(data + lineStart, static_cast<std::size_t>(i - lineStart));
        SplitHeaderLine(line);
        const bool empty = line.text.empty();
        lines.push_back(std::move(line));
        if (empty) {
            return i + 2;
        }
        lineStart = i + 2;
        ++i;  // the LF ends nothing
    }
    return -1;
}
