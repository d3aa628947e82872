// Splits the start of an HTTP response into header lines.
// Portable: no platform headers, no sockets, no files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One line of a response header block, as found in one buffer.
struct HeaderLine {
    std::int32_t begin = 0;  // offset of the line's first byte
    std::int32_t end = 0;    // offset of the CR that ends the line
    std::string text;        // bytes [begin, end), without CR LF
    std::string name;        // empty unless SplitHeaderLine recognises the line
    std::string value;
};

// Scans data[0, len) for CR LF terminated lines, appending one record per complete line
// to `lines` (never clearing it). Returns the offset just past the CR LF of the first empty
// line, or -1 when the buffer holds no complete header block (records of the complete lines
// found are appended all the same). Null data or len <= 0 gives -1 and appends nothing.
std::int32_t ParseResponseHeaders(const char* data, std::int32_t len,
                                  std::vector<HeaderLine>& lines);

// Fills line.name and line.value from line.text: "Name: value" splits at the first colon
// (when it is not the first byte); otherwise a text starting with "HTTP/1.1" gets that as
// its name and the rest as value. Anything else leaves both empty.
void SplitHeaderLine(HeaderLine& line);

// Drops leading blanks (0x20 only) when a non-blank byte follows them; an all-blank or
// empty text comes back unchanged.
std::string TrimLeadingSpaces(const std::string& text);
