/*
 * Checks the splitting of a raw response header block into lines, and of each line into name and
 * value. ParseResponseHeaders appends one HeaderLine per line ended by CR LF, the closing empty
 * line included, and returns the number of bytes up to the body, or -1 while the block is
 * incomplete. SplitHeaderLine and TrimLeadingSpaces are then tested alone on single strings. The
 * functions work on counted bytes, so NUL, bare CR and bare LF are ordinary content.
 */
#include "http/header_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Rec {
    std::string text, name, value;
};

struct ParseCase {
    const char* label;
    std::string block;
    // Offset of the first body byte. In the first row the lines take 17, 19 and 2 bytes with their
    // CR LF, which gives 38; "hello" is not counted.
    std::int32_t result;
    std::vector<Rec> records;
};

// The row with NUL passes explicit lengths, since a std::string made from the bare literal would
// stop at the NUL.
const std::vector<ParseCase> kParseCases = {
    {"status, one field, empty line, body",
     std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"),
     38,
     {{"HTTP/1.1 200 OK", "HTTP/1.1", "200 OK"},
      {"Content-Length: 5", "Content-Length", "5"},
      {"", "", ""}}},
    {"block starting with CR LF", std::string("\r\nrest"), 2, {{"", "", ""}}},
    {"header block ends exactly at the end",
     std::string("HTTP/1.1 200 OK\r\n\r\n"),
     19,
     {{"HTTP/1.1 200 OK", "HTTP/1.1", "200 OK"}, {"", "", ""}}},
    {"no CR LF at all", std::string("HTTP/1.1 200 OK"), -1, {}},
    {"incomplete: complete lines stay appended",
     std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-Partial"),
     -1,
     {{"HTTP/1.1 200 OK", "HTTP/1.1", "200 OK"}, {"Content-Length: 10", "Content-Length", "10"}}},
    {"last byte CR ends no line",
     std::string("HTTP/1.1 200 OK\r\n\r"),
     -1,
     {{"HTTP/1.1 200 OK", "HTTP/1.1", "200 OK"}}},
    {"bare LF and bare CR are content",
     std::string("a\nb\rc\r\n\r\n"),
     9,
     {{"a\nb\rc", "", ""}, {"", "", ""}}},
    {"other protocol version has no name",
     std::string("HTTP/1.0 200 OK\r\n\r\n"),
     19,
     {{"HTTP/1.0 200 OK", "", ""}, {"", "", ""}}},
    {"status line with a colon splits there",
     std::string("HTTP/1.1 200 a:b\r\n\r\n"),
     20,
     {{"HTTP/1.1 200 a:b", "HTTP/1.1 200 a", "b"}, {"", "", ""}}},
    {"NUL inside a line is kept",
     std::string("X: a\0b\r\n\r\n", 10),
     10,
     {{std::string("X: a\0b", 6), "X", std::string("a\0b", 3)}, {"", "", ""}}},
};

TEST(ParseResponseHeaders, Table) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.label);
        std::vector<HeaderLine> lines;
        const auto len = static_cast<std::int32_t>(c.block.size());
        EXPECT_EQ(ParseResponseHeaders(c.block.data(), len, lines), c.result);
        // Has to stop on a mismatch, because the loop indexes c.records with the positions of
        // lines.
        ASSERT_EQ(lines.size(), c.records.size());
        // Follows where the next line must begin. end leaves out the CR LF, hence the + 2 below:
        // the first row yields 0 to 15, 17 to 34 and 36 to 36, with no gap or overlap.
        std::int32_t begin = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].begin, begin);
            EXPECT_EQ(lines[i].end - lines[i].begin,
                      static_cast<std::int32_t>(lines[i].text.size()));
            EXPECT_EQ(
                c.block.substr(static_cast<std::size_t>(lines[i].begin), lines[i].text.size()),
                lines[i].text);
            EXPECT_EQ(lines[i].text, c.records[i].text);
            EXPECT_EQ(lines[i].name, c.records[i].name);
            EXPECT_EQ(lines[i].value, c.records[i].value);
            begin = lines[i].end + 2;
        }
    }
}

TEST(ParseResponseHeaders, NullOrEmptyAppendsNothing) {
    std::vector<HeaderLine> lines(1);
    EXPECT_EQ(ParseResponseHeaders(nullptr, 10, lines), -1);
    // The bytes do hold an empty line, so only the length of 0 can make this fail.
    EXPECT_EQ(ParseResponseHeaders("\r\n", 0, lines), -1);
    EXPECT_EQ(ParseResponseHeaders("\r\n", -3, lines), -1);
    EXPECT_EQ(lines.size(), 1u);
}

// The two entries already there stay, and "A: 1" and the empty line join them. A caller that
// reuses a vector has to clear it itself.
TEST(ParseResponseHeaders, AppendsWithoutClearing) {
    std::vector<HeaderLine> lines(2);
    const std::string block = "A: 1\r\n\r\n";
    EXPECT_EQ(ParseResponseHeaders(block.data(), 8, lines), 8);
    EXPECT_EQ(lines.size(), 4u);
}

TEST(ParseResponseHeaders, CrAtLastByteIgnoresMemoryBeyondTheBlock) {
    // The LF after the block's end must not complete the line.
    const std::string memory = "X: 1\r\n\r\n";
    std::vector<HeaderLine> lines;
    EXPECT_EQ(ParseResponseHeaders(memory.data(), 7, lines), -1);
    // The complete line "X: 1" stays appended although the call returns -1, so a caller that
    // retries with more data must drop it first.
    EXPECT_EQ(lines.size(), 1u);
}

struct SplitCase {
    const char* label;
    std::string text, name, value;
};

// The first colon splits, so "Host: a:80" keeps its port in the value. Without a colon only a text
// starting with HTTP/1.1 gets a name, those eight bytes. Blanks are cut in front of the value and
// nowhere else.
TEST(SplitHeaderLine, Table) {
    const std::vector<SplitCase> cases = {
        {"three blanks then digits", "Content-Length:   10", "Content-Length", "10"},
        {"tab is content", "Content-Length:\t10", "Content-Length", "\t10"},
        {"blank before colon stays in name", "Content-Length : 10", "Content-Length ", "10"},
        {"leading colon", ":x", "", ""},
        {"two colons", "Host: a:80", "Host", "a:80"},
        {"name and colon only", "X-Empty:", "X-Empty", ""},
        {"value of blanks only", "X-Blank:   ", "X-Blank", "   "},
        {"trailing blanks kept", "X: a  ", "X", "a  "},
        {"exactly HTTP/1.1", "HTTP/1.1", "HTTP/1.1", ""},
        {"HTTP/1.1 later in the text", "xHTTP/1.1 200", "", ""},
        {"shorter than eight bytes", "HTTP/1.", "", ""},
        {"no colon, no version", "garbage", "", ""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.label);
        HeaderLine line;
        // Only text is set, so the split cannot depend on the positions in the block.
        line.text = c.text;
        SplitHeaderLine(line);
        EXPECT_EQ(line.name, c.name);
        EXPECT_EQ(line.value, c.value);
    }
}

// Only blanks are cut, and a tab ends the cutting. A text of nothing but blanks comes back whole,
// which agrees with the X-Blank row above.
TEST(TrimLeadingSpaces, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},          {"abc", "abc"}, {"  abc", "abc"}, {"   ", "   "},
        {" a b ", "a b "}, {"\tx", "\tx"}, {" \tx", "\tx"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE("'" + in + "'");
        // A mutable argument, so a version that trimmed in place would be caught.
        std::string argument = in;
        EXPECT_EQ(TrimLeadingSpaces(argument), out);
        EXPECT_EQ(argument, in);
    }
}

}  // namespace
