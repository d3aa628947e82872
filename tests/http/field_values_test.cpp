/*
 * Checks the readers of HTTP field values one table at a time: plain decimals, Content-Range,
 * dates, Retry-After and entity tags. Each test walks its rows, names the row with SCOPED_TRACE so
 * that a failure shows its input or label, and compares the returned value. Where a reader fills
 * an output argument, that output is compared for accepted rows only, so nothing here fixes what
 * it holds after a refusal. The clock is passed in as seconds since 1970, which keeps the results
 * independent of the day the tests run.
 */
#include "http/field_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// 2026-12-14 17:00:00 UTC: what "now" is in these tables.
constexpr std::int64_t kNow = 1797267600;
// Sun, 06 Nov 1994 08:49:37 GMT, the example of RFC 9110 5.6.7.
constexpr std::int64_t kExample = 784111777;

// The whole text has to be digits: signs, blanks and trailing letters are refused, while leading
// zeros are fine, so 007 gives 7. max is inclusive. The last two rows sit on either side of
// INT64_MAX, so a sum built digit by digit has to notice the overflow before it happens.
TEST(ParseDecimal, Table) {
    const struct {
        const char* text;
        std::int64_t max;
        bool ok;
        std::int64_t value;
    } cases[] = {
        {"0", 10, true, 0},
        {"007", 10, true, 7},
        {"10", 10, true, 10},
        {"11", 10, false, 0},
        {"", 10, false, 0},
        {"1 ", 10, false, 0},
        {"-1", 10, false, 0},
        {"+1", 10, false, 0},
        {"1a", 10, false, 0},
        {"9223372036854775807", INT64_MAX, true, INT64_MAX},
        {"9223372036854775808", INT64_MAX, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects -5, so a parser that returned true without storing a result would fail
        // the comparison below.
        std::int64_t value = -5;
        EXPECT_EQ(http::ParseDecimal(c.text, c.max, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(ParseContentRange, Table) {
    const struct {
        const char* value;
        bool ok;
        std::int64_t first, last, complete;
    } cases[] = {
        {"bytes 0-499/1234", true, 0, 499, 1234},
        {"bytes 400-999/1000", true, 400, 999, 1000},
        {"  bytes 400-999/1000 ", true, 400, 999, 1000},
        {"Bytes 1-1/2", true, 1, 1, 2},
        {"bytes 0-9/*", true, 0, 9, -1},
        {"bytes */1000", true, -1, -1, 1000},
        {"bytes 5-4/10", false, 0, 0, 0},  // last before first
        {"bytes 0-9/9", false, 0, 0, 0},   // complete not beyond last
        {"bytes 0-9/10", true, 0, 9, 10},
        {"bytes */*", false, 0, 0, 0},
        {"bytes 0-/10", false, 0, 0, 0},
        {"bytes -9/10", false, 0, 0, 0},
        {"bytes 0-9", false, 0, 0, 0},
        {"bytes  0-9/10", false, 0, 0, 0},  // one blank after the unit
        {"bytes=0-9/10", false, 0, 0, 0},
        {"items 0-9/10", false, 0, 0, 0},
        {"bytes 0-9/10,", false, 0, 0, 0},
        {"bytes 0-9/1e3", false, 0, 0, 0},
        {"bytes 0-9/99999999999999999999", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // A fresh range for each row, so values left by an earlier row cannot make a later one
        // pass.
        http::ContentRange range;
        // ASSERT leaves the test at the first row with the wrong verdict, so the rows after it do
        // not run; a wrong field below lets the loop go on.
        ASSERT_EQ(http::ParseContentRange(c.value, range), c.ok);
        if (c.ok) {
            EXPECT_EQ(range.first, c.first);
            EXPECT_EQ(range.last, c.last);
            EXPECT_EQ(range.complete, c.complete);
        }
    }
}

// The match is strict on case, digit counts and separators, yet blanks and tabs around the whole
// value are dropped. Second 60 is accepted and gives the same number as the midnight after it,
// while 61 is refused. Days are checked against the month and leap year: 29 Feb exists in 2028 but
// not in 2100.
TEST(ParseHttpDate, Table) {
    const struct {
        const char* value;
        bool ok;
        std::int64_t seconds;
    } cases[] = {
        // The three forms of RFC 9110 5.6.7, one instant.
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, kExample},
        {"Sunday, 06-Nov-94 08:49:37 GMT", true, kExample},
        {"Sun Nov  6 08:49:37 1994", true, kExample},
        {"Sun Nov 06 08:49:37 1994", true, kExample},
        {" Sun, 06 Nov 1994 08:49:37 GMT\t", true, kExample},
        {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", true, -1},
        {"Tue, 29 Feb 2028 12:00:00 GMT", true, 1835438400},
        {"Mon, 01 Mar 2100 00:00:00 GMT", true, 4107542400},
        {"Sat, 31 Dec 2016 23:59:60 GMT", true, 1483228800},  // a leap second
        // The day name is not checked against the date; a wrong one is still a name.
        {"Mon, 06 Nov 1994 08:49:37 GMT", true, kExample},
        // Two-digit years: within 50 years ahead of now, else the century before.
        {"Wednesday, 01-Jan-76 00:00:00 GMT", true, 3345062400},  // 2076
        {"Saturday, 01-Jan-77 00:00:00 GMT", true, 220924800},    // 1977
        {"Thursday, 01-Jan-26 00:00:00 GMT", true, 1767225600},   // 2026
        {"Sun, 06 Nov 1994 08:49:37 UTC", false, 0},
        {"sun, 06 Nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 6 Nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 Nov 94 08:49:37 GMT", false, 0},
        {"Sun,06 Nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 30 Feb 1994 08:49:37 GMT", false, 0},
        {"Sun, 29 Feb 2100 08:49:37 GMT", false, 0},
        {"Sun, 00 Nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 Nov 1994 24:00:00 GMT", false, 0},
        {"Sun, 06 Nov 1994 08:60:00 GMT", false, 0},
        {"Sun, 06 Nov 1994 08:49:61 GMT", false, 0},
        {"Sun, 06 Nov 1994 8:49:37 GMT", false, 0},
        {"Sunday, 06-Nov-1994 08:49:37 GMT", false, 0},
        {"Sun, 06-Nov-94 08:49:37 GMT", false, 0},
        {"Sun Nov  6 08:49:37 1994 GMT", false, 0},
        {"Sun Nov 6 08:49:37 1994", false, 0},
        {"1994-11-06T08:49:37Z", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::int64_t seconds = 0;
        // kNow settles the century of two-digit years: 76 becomes 2076, exactly 50 years after
        // 2026, while 77 would be 51 years ahead and so becomes 1977.
        ASSERT_EQ(http::ParseHttpDate(c.value, kNow, seconds), c.ok);
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds);
        }
    }
}

TEST(RetryAfterMs, Table) {
    const std::string date = "Mon, 14 Dec 2026 17:00:00 GMT";  // kNow
    const struct {
        const char* label;
        std::string value;
        std::string date;  // the answer's Date
        // In seconds, unlike ms: at kNow + 10 a date of 17:00:30 is 20 seconds away, hence 20000.
        std::int64_t now;
        // -1 means the value could not be read, which a caller must keep apart from 0, a readable
        // answer with no wait. A count of seconds too large to hold stops at 10^15 instead of
        // becoming -1.
        std::int64_t ms;
    } cases[] = {
        {"seconds", "1", "", kNow, 1000},
        {"zero", "0", "", kNow, 0},
        {"blanks around", " 120 ", "", kNow, 120000},
        {"seconds ignore Date", "5", "Thu, 01 Jan 1970 00:00:00 GMT", kNow, 5000},
        {"very many seconds are many", "99999999999999999999999", "", kNow, 1'000'000'000'000'000},
        {"date against the answer's Date", "Mon, 14 Dec 2026 17:00:30 GMT", date, kNow + 1000,
         30000},
        {"date against the clock without Date", "Mon, 14 Dec 2026 17:00:30 GMT", "", kNow + 10,
         20000},
        {"date against the clock when Date is unreadable", "Mon, 14 Dec 2026 17:00:30 GMT", "soon",
         kNow, 30000},
        {"obsolete date forms", "Monday, 14-Dec-26 17:01:00 GMT", date, kNow, 60000},
        {"asctime", "Mon Dec 14 17:00:02 2026", date, kNow, 2000},
        {"a date passed is no wait", "Mon, 14 Dec 2026 16:59:00 GMT", date, kNow, 0},
        {"negative seconds", "-5", "", kNow, -1},
        {"fraction", "1.5", "", kNow, -1},
        {"text", "soon", "", kNow, -1},
        {"empty", "", "", kNow, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // With a readable Date the wait is the difference between the answer's own two dates, so a
        // local clock 1000 seconds ahead still yields 30000.
        EXPECT_EQ(http::RetryAfterMs(c.value, c.date, c.now), c.ms);
    }
}

// A strong tag is one quoted string and nothing else. The quotes may be empty, but a blank, tab,
// DEL or further quote between them is refused, as is the W/ prefix.
TEST(IsStrongEntityTag, Table) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"\"abc\"", true},      {"\"\"", true},       {"\"5f3a-1000\"", true},
        {"\"\x80\xff\"", true},  // obs-text
        {"W/\"abc\"", false},   {"abc", false},       {"\"abc", false},
        {"\"", false},          {"\"a\"b\"", false},  {"\"a b\"", false},
        {"\"a\tb\"", false},    {"\"a\x7f\"", false}, {"", false},
    };
    for (const auto& [value, strong] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(http::IsStrongEntityTag(value), strong);
    }
}

}  // namespace
