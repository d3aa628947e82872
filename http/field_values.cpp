#include "http/field_values.h"

#include <array>
#include <chrono>

#include "http/ascii.h"

namespace http {

namespace {

// Lengths and offsets this large do not occur; the bound keeps every sum in range.
constexpr std::int64_t kMaxPosition = std::int64_t{1} << 62;
// Retry-After beyond this (about 31,700 years) is taken as this.
constexpr std::int64_t kMaxDelaySeconds = 1'000'000'000'000;

constexpr std::array<std::string_view, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDayNames = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

template <std::size_t N>
bool OneOf(std::string_view text, const std::array<std::string_view, N>& names) {
    for (const std::string_view name : names) {
        if (text == name) {
            return true;
        }
    }
    return false;
}

// 1..12, or 0 for no month name (RFC 9110 5.6.7: names are case-sensitive).
int MonthNumber(std::string_view text) {
    for (std::size_t i = 0; i < kMonthNames.size(); ++i) {
        if (text == kMonthNames[i]) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

// Exactly text.size() digits.
bool FixedDigits(std::string_view text, int& value) {
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return !text.empty();
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::int64_t YearOfDay(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shifted = (5 * dayOfYear + 2) / 153;  // 0 is March
    return yearOfEra + era * 400 + (shifted >= 10 ? 1 : 0);
}

bool IsLeapYear(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

struct Civil {
    std::int64_t year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "hh:mm:ss"; a second of 60 is allowed (RFC 9110 5.6.7: leap seconds).
bool ParseTimeOfDay(std::string_view text, Civil& at) {
    return text.size() == 8 && text[2] == ':' && text[5] == ':' &&
           FixedDigits(text.substr(0, 2), at.hour) && FixedDigits(text.substr(3, 2), at.minute) &&
           FixedDigits(text.substr(6, 2), at.second) && at.hour < 24 && at.minute < 60 &&
           at.second <= 60;
}

bool ToSeconds(const Civil& at, std::int64_t& seconds) {
    static constexpr std::array<int, 12> kDaysInMonth = {31, 28, 31, 30, 31, 30,
                                                         31, 31, 30, 31, 30, 31};
    if (at.month < 1 || at.month > 12 || at.day < 1) {
        return false;
    }
    const int last = kDaysInMonth[static_cast<std::size_t>(at.month - 1)] +
                     (at.month == 2 && IsLeapYear(at.year));
    if (at.day > last) {
        return false;
    }
    seconds = DaysFromCivil(at.year, at.month, at.day) * 86400 + at.hour * 3600 + at.minute * 60 +
              at.second;
    return true;
}

// IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
bool ParseImfFixdate(std::string_view v, Civil& at) {
    int year = 0;
    if (v.size() != 29 || !OneOf(v.substr(0, 3), kDayNames) || v.substr(3, 2) != ", " ||
        !FixedDigits(v.substr(5, 2), at.day) || v[7] != ' ' || v[11] != ' ' ||
        !FixedDigits(v.substr(12, 4), year) || v[16] != ' ' ||
        !ParseTimeOfDay(v.substr(17, 8), at) || v.substr(25) != " GMT") {
        return false;
    }
    at.month = MonthNumber(v.substr(8, 3));
    at.year = year;
    return true;
}

// rfc850-date: "Sunday, 06-Nov-94 08:49:37 GMT".
bool ParseRfc850Date(std::string_view v, std::int64_t now, Civil& at) {
    const std::size_t comma = v.find(',');
    if (comma == std::string_view::npos || !OneOf(v.substr(0, comma), kLongDayNames)) {
        return false;
    }
    const std::string_view rest = v.substr(comma);
    int twoDigitYear = 0;
    if (rest.size() != 24 || rest.substr(0, 2) != ", " || !FixedDigits(rest.substr(2, 2), at.day) ||
        rest[4] != '-' || rest[8] != '-' || !FixedDigits(rest.substr(9, 2), twoDigitYear) ||
        rest[11] != ' ' || !ParseTimeOfDay(rest.substr(12, 8), at) || rest.substr(20) != " GMT") {
        return false;
    }
    at.month = MonthNumber(rest.substr(5, 3));
    // RFC 9110 5.6.7: a year that appears more than 50 years ahead is the most recent past
    // year with the same last two digits.
    const std::int64_t nowYear = YearOfDay(now >= 0 ? now / 86400 : (now - 86399) / 86400);
    at.year = nowYear - nowYear % 100 + twoDigitYear;
    if (at.year > nowYear + 50) {
        at.year -= 100;
    }
    return true;
}

// asctime-date: "Sun Nov  6 08:49:37 1994".
bool ParseAsctimeDate(std::string_view v, Civil& at) {
    int year = 0;
    if (v.size() != 24 || !OneOf(v.substr(0, 3), kDayNames) || v[3] != ' ' || v[7] != ' ' ||
        v[10] != ' ' || !ParseTimeOfDay(v.substr(11, 8), at) || v[19] != ' ' ||
        !FixedDigits(v.substr(20, 4), year)) {
        return false;
    }
    const std::string_view day = v.substr(8, 2);
    if (!(day[0] == ' ' ? FixedDigits(day.substr(1), at.day) : FixedDigits(day, at.day))) {
        return false;
    }
    at.month = MonthNumber(v.substr(4, 3));
    at.year = year;
    return true;
}

}  // namespace

std::string_view TrimFieldValue(std::string_view value) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && blank(value.back())) {
        value.remove_suffix(1);
    }
    return value;
}

bool ParseDecimal(std::string_view text, std::int64_t max, std::int64_t& value) {
    if (text.empty()) {
        return false;
    }
    std::int64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const int digit = c - '0';
        if (n > (max - digit) / 10) {
            return false;
        }
        n = n * 10 + digit;
    }
    value = n;
    return true;
}

bool ParseContentRange(std::string_view value, ContentRange& range) {
    value = TrimFieldValue(value);
    const std::size_t space = value.find(' ');
    if (space == std::string_view::npos || !EqualsIgnoreCase(value.substr(0, space), "bytes")) {
        return false;
    }
    const std::string_view spec = value.substr(space + 1);
    const std::size_t slash = spec.find('/');
    if (slash == std::string_view::npos) {
        return false;
    }
    const std::string_view span = spec.substr(0, slash);
    const std::string_view complete = spec.substr(slash + 1);
    ContentRange r;
    if (span == "*") {
        // unsatisfied-range: "*/" complete-length
        if (!ParseDecimal(complete, kMaxPosition, r.complete)) {
            return false;
        }
        range = r;
        return true;
    }
    const std::size_t dash = span.find('-');
    if (dash == std::string_view::npos ||
        !ParseDecimal(span.substr(0, dash), kMaxPosition, r.first) ||
        !ParseDecimal(span.substr(dash + 1), kMaxPosition, r.last) || r.first > r.last) {
        return false;
    }
    if (complete != "*" &&
        (!ParseDecimal(complete, kMaxPosition, r.complete) || r.complete <= r.last)) {
        return false;
    }
    range = r;
    return true;
}

bool ParseHttpDate(std::string_view value, std::int64_t now, std::int64_t& seconds) {
    value = TrimFieldValue(value);
    Civil at;
    if (!ParseImfFixdate(value, at) && !ParseRfc850Date(value, now, at) &&
        !ParseAsctimeDate(value, at)) {
        return false;
    }
    return ToSeconds(at, seconds);
}

std::int64_t RetryAfterMs(std::string_view value, std::string_view date, std::int64_t now) {
    value = TrimFieldValue(value);
    if (value.empty()) {
        return -1;
    }
    if (value.find_first_not_of("0123456789") == std::string_view::npos) {
        std::int64_t seconds = 0;
        if (!ParseDecimal(value, kMaxDelaySeconds, seconds)) {
            seconds = kMaxDelaySeconds;  // all digits, only too many of them
        }
        return seconds * 1000;
    }
    std::int64_t at = 0;
    if (!ParseHttpDate(value, now, at)) {
        return -1;
    }
    // The server's own clock says how far ahead the date lies, when it told us the time.
    std::int64_t base = now;
    std::int64_t sent = 0;
    if (ParseHttpDate(date, now, sent)) {
        base = sent;
    }
    const std::int64_t delay = at - base;
    if (delay <= 0) {
        return 0;
    }
    return (delay < kMaxDelaySeconds ? delay : kMaxDelaySeconds) * 1000;
}

bool IsStrongEntityTag(std::string_view value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        return false;
    }
    // etagc = %x21 / %x23-7E / obs-text
    for (const char c : value.substr(1, value.size() - 2)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u == 0x22 || u == 0x7F) {
            return false;
        }
    }
    return true;
}

std::int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace http
