// Gathering and reading the header block of an HTTP/1.x response.
// Portable and free of I/O, so it can be tested natively and fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/transfer_cause.h"

namespace http {

// A header block larger than this is refused; real servers send well under 8 KiB.
inline constexpr std::size_t kMaxHeaderBlock = 64 * 1024;

// Collects received bytes, however the stream was split, until the first empty line ends
// the header block.
class HeaderBlockCollector {
  public:
    enum class Status { kNeedMore, kComplete, kTooLarge };

    // Takes the next received bytes. `consumed` is set to how many of them belong to the
    // header block; on kComplete the rest of `data` is the start of the body.
    Status Feed(std::string_view data, std::size_t& consumed);

    // The header block up to and including the CR LF of its empty line (once complete).
    const std::string& block() const { return block_; }

  private:
    std::string block_;
};

// The code of a status line "HTTP/1.<digit> NNN" followed by a blank or the end of the line,
// 100..599 (RFC 9110 15); 0 for anything else.
int ParseStatusCode(std::string_view statusLine);

// Plain decimal digits (no sign, no blank) up to 2^62; -1 for anything else.
std::int64_t ParseContentLength(std::string_view value);

// What the client acts on in a response's header block. Field values are as sent, without
// the blanks around them; empty when the field is absent (the first of repeated fields counts).
struct ResponseHead {
    int status = 0;
    std::string statusLine;      // the first line, as sent
    bool transferCoded = false;  // any Transfer-Encoding field
    // The Transfer-Encoding fields, all together, name one coding: exactly "chunked" (and the
    // answer is no HTTP/1.0 one).
    bool chunked = false;
    // False when a Content-Length is not a plain number, or two of them differ (RFC 9112 6.3:
    // the framing is then invalid).
    bool lengthValid = true;
    std::int64_t contentLength = -1;  // -1 when absent
    std::string contentRange;
    std::string etag;
    std::string lastModified;
    std::string date;
    std::string retryAfter;
    std::string contentType;
    std::string location;        // where a redirect points, as sent
    bool acceptsRanges = false;  // Accept-Ranges names "bytes" (RFC 9110 14.3)
};

// Whether a Content-Type names an HTML page (text/html, whatever its parameters and letter case):
// never a payload, so such an answer where a payload is expected is a page put in its place (a
// captive portal's, an injected block page).
bool IsHtml(std::string_view contentType);

// Reads a complete header block; false when it is not one or its first line is no status
// line ParseStatusCode reads.
bool ReadResponseHead(const std::string& block, ResponseHead& head);

// What the request asked for, as an answer is judged against it (see http::Request).
struct Asked {
    std::int64_t expectedSize = -1;  // -1: any length
    std::int64_t offset = 0;         // > 0: a range from here to the end was asked for
    std::string_view ifRange;        // the validator the range was asked under; may be empty
    // With a date in ifRange: the strong ETag held, which could not be sent; empty for none.
    std::string_view heldEtag;
    std::int64_t end = -1;  // > 0: the range asked for ends before this byte
};

// Whether and how the body of an answer is taken.
struct BodyPlan {
    Cause cause = Cause::kOk;  // anything else: the answer is refused before its body
    std::int64_t start = 0;    // where the body sits in the whole
    std::int64_t length = -1;  // the exact body length (Content-Length); -1: it ends at the close
    std::int64_t limit = -1;   // the most a body ending at the close may bring; -1: no bound
    // Transfer-Encoding: chunked; `limit` is then the decoded body's expected size (-1: any).
    bool chunked = false;
};

// Refuses an HTML page (IsHtml) as kHtmlAnswer. Takes a 200 whose Content-Length (when sent) is
// the expected size, and, when a range was asked for, a 206 whose Content-Range is exactly that
// range of an object of the expected size and whose validator is the one the range was asked
// under. Any other status is kStatus. A chunked body is taken (the one transfer coding decoded)
// and held to the size expected as any other; another Transfer-Encoding, one sent with a
// Content-Length, or a Content-Length that is no number or contradicts the range, is
// kBadFraming. `now` (seconds since 1970) reads two-digit years of obsolete dates.
BodyPlan PlanBody(const ResponseHead& head, const Asked& asked, std::int64_t now);

}  // namespace http
