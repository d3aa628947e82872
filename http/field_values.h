// Reading the values of single response fields the client acts on: Content-Range, HTTP dates,
// Retry-After and entity tags. Pure functions over text, so they are tested natively and fuzzed.
#pragma once

#include <cstdint>
#include <string_view>

namespace http {

// The value without the blanks and tabs around it (RFC 9110 5.5: they are not part of it).
std::string_view TrimFieldValue(std::string_view value);

// One or more decimal digits and nothing else, at most `max`; false otherwise.
bool ParseDecimal(std::string_view text, std::int64_t max, std::int64_t& value);

// A Content-Range value (RFC 9110 14.4). `first`/`last` are -1 for an unsatisfied range
// ("bytes */N"), `complete` is -1 when unknown ("bytes 0-9/*").
struct ContentRange {
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t complete = -1;
};
// False for anything but a valid byte range: another unit, first > last, or a complete
// length not beyond last.
bool ParseContentRange(std::string_view value, ContentRange& range);

// An HTTP-date in any of its three forms (RFC 9110 5.6.7: IMF-fixdate, and the obsolete
// RFC 850 and asctime forms), as seconds since 1970-01-01 00:00:00 UTC. A two-digit year is
// placed in the century that puts it at most 50 years after `now` (also seconds since 1970).
bool ParseHttpDate(std::string_view value, std::int64_t now, std::int64_t& seconds);

// This machine's clock as seconds since 1970, the `now` the dates above are read against.
std::int64_t UnixNow();

// Retry-After (RFC 9110 10.2.3) in milliseconds: delay-seconds, or an HTTP-date measured from
// the answer's Date (`date`, when it is a readable HTTP-date) or else from `now`; a date in the
// past gives 0. -1 when the value is empty or unreadable.
std::int64_t RetryAfterMs(std::string_view value, std::string_view date, std::int64_t now);

// A strong entity tag (RFC 9110 8.8.3): a quoted opaque tag, no "W/" before it.
bool IsStrongEntityTag(std::string_view value);

}  // namespace http
