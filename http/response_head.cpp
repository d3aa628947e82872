#include "http/response_head.h"

#include <algorithm>
#include <vector>

#include "http/ascii.h"
#include "http/field_values.h"
#include "http/header_parser.h"

namespace http {

namespace {

// Counts the codings a Transfer-Encoding field names into `codings`, and whether the last named
// is exactly "chunked" (RFC 9112 7: coding names are case-insensitive; a parameter makes it
// another coding). Empty list elements are skipped (RFC 9110 5.6.1.2).
void ReadCodings(std::string_view value, int& codings, bool& lastChunked) {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view coding = TrimFieldValue(value.substr(0, comma));
        if (!coding.empty()) {
            codings = codings < 2 ? codings + 1 : 2;
            lastChunked = EqualsIgnoreCase(coding, "chunked");
        }
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
}

}  // namespace

HeaderBlockCollector::Status HeaderBlockCollector::Feed(std::string_view data,
                                                        std::size_t& consumed) {
    consumed = 0;
    const std::size_t old = block_.size();
    const std::size_t take = std::min(data.size(), kMaxHeaderBlock - old);
    block_.append(data.data(), take);

    // The block ends at the first empty line: a CR LF at the very start, or the second
    // half of the first CR LF CR LF. Earlier calls found neither in block_[0, old).
    std::size_t end = std::string::npos;
    if (old < 2 && block_.size() >= 2 && block_[0] == '\r' && block_[1] == '\n') {
        end = 2;
    } else {
        const std::size_t at = block_.find("\r\n\r\n", old >= 3 ? old - 3 : 0);
        if (at != std::string::npos) {
            end = at + 4;
        }
    }
    if (end != std::string::npos) {
        consumed = end - old;
        block_.resize(end);
        return Status::kComplete;
    }
    consumed = take;
    return block_.size() == kMaxHeaderBlock ? Status::kTooLarge : Status::kNeedMore;
}

int ParseStatusCode(std::string_view line) {
    static constexpr std::string_view kPrefix = "HTTP/1.";
    if (line.size() < 12 || !line.starts_with(kPrefix) || line[8] != ' ' ||
        (line.size() > 12 && line[12] != ' ')) {
        return 0;
    }
    const char minor = line[7];
    std::int64_t code = 0;
    if (minor < '0' || minor > '9' || !ParseDecimal(line.substr(9, 3), 999, code) || code < 100 ||
        code > 599) {
        return 0;
    }
    return static_cast<int>(code);
}

std::int64_t ParseContentLength(std::string_view value) {
    std::int64_t n = 0;
    return ParseDecimal(value, std::int64_t{1} << 62, n) ? n : -1;
}

bool ReadResponseHead(const std::string& block, ResponseHead& head) {
    head = ResponseHead();
    if (block.size() > kMaxHeaderBlock) {
        return false;
    }
    std::vector<HeaderLine> lines;
    const auto len = static_cast<std::int32_t>(block.size());
    if (ParseResponseHeaders(block.data(), len, lines) != len) {
        return false;
    }
    head.status = ParseStatusCode(lines.front().text);
    if (head.status == 0) {
        return false;
    }
    head.statusLine = lines.front().text;
    const auto keepFirst = [](std::string& field, const HeaderLine& line) {
        if (field.empty()) {
            field = TrimFieldValue(line.value);
        }
    };
    int codings = 0;  // how many Transfer-Encoding names, counted up to 2 (several)
    bool lastChunked = false;
    for (const HeaderLine& line : lines) {
        const std::string& name = line.name;
        if (EqualsIgnoreCase(name, "Transfer-Encoding")) {
            head.transferCoded = true;
            ReadCodings(line.value, codings, lastChunked);
        } else if (EqualsIgnoreCase(name, "Content-Length")) {
            const std::int64_t n = ParseContentLength(line.value);
            if (n < 0 || (head.contentLength >= 0 && n != head.contentLength)) {
                head.lengthValid = false;
            }
            head.contentLength = n;
        } else if (EqualsIgnoreCase(name, "Content-Range")) {
            keepFirst(head.contentRange, line);
        } else if (EqualsIgnoreCase(name, "ETag")) {
            keepFirst(head.etag, line);
        } else if (EqualsIgnoreCase(name, "Last-Modified")) {
            keepFirst(head.lastModified, line);
        } else if (EqualsIgnoreCase(name, "Date")) {
            keepFirst(head.date, line);
        } else if (EqualsIgnoreCase(name, "Retry-After")) {
            keepFirst(head.retryAfter, line);
        } else if (EqualsIgnoreCase(name, "Content-Type")) {
            keepFirst(head.contentType, line);
        } else if (EqualsIgnoreCase(name, "Location")) {
            keepFirst(head.location, line);
        } else if (EqualsIgnoreCase(name, "Accept-Ranges")) {
            // A list of range units; "none" (or nothing) says ranges are not served.
            std::string_view units = line.value;
            while (!units.empty()) {
                const std::size_t comma = units.find(',');
                const std::string_view unit = TrimFieldValue(units.substr(0, comma));
                head.acceptsRanges = head.acceptsRanges || EqualsIgnoreCase(unit, "bytes");
                units =
                    comma == std::string_view::npos ? std::string_view() : units.substr(comma + 1);
            }
        }
    }
    if (!head.lengthValid) {
        head.contentLength = -1;
    }
    // RFC 9112 6.1: Transfer-Encoding in an HTTP/1.0 message leaves its framing faulty.
    head.chunked = codings == 1 && lastChunked && !head.statusLine.starts_with("HTTP/1.0");
    return true;
}

namespace {

// RFC 9110 13.1.5: a 206 to If-Range stands for the representation the validator names. A
// server that answers the range all the same but sends a validator of another version has
// ignored If-Range; one that sends no validator of that kind cannot be checked, and its 206
// is taken as the server's word.
bool SameVersion(const ResponseHead& head, const Asked& asked, std::int64_t now) {
    const std::string_view ifRange = asked.ifRange;
    if (ifRange.starts_with('"')) {
        return head.etag.empty() || head.etag == ifRange;  // strong comparison, RFC 9110 8.8.3.2
    }
    // RFC 9110 13.1.5 would have the tag sent rather than the date; one too long to send is
    // checked on the answer instead, so a date shared by two versions mixes nothing.
    if (!asked.heldEtag.empty() && !head.etag.empty() && head.etag != asked.heldEtag) {
        return false;
    }
    if (head.lastModified.empty() || head.lastModified == ifRange) {
        return true;
    }
    std::int64_t sent = 0;
    std::int64_t held = 0;
    return ParseHttpDate(head.lastModified, now, sent) && ParseHttpDate(ifRange, now, held) &&
           sent == held;
}

}  // namespace

bool IsHtml(std::string_view contentType) {
    // RFC 9110 8.3.1: type "/" subtype, then parameters after ';'.
    return EqualsIgnoreCase(TrimFieldValue(contentType.substr(0, contentType.find(';'))),
                            "text/html");
}

BodyPlan PlanBody(const ResponseHead& head, const Asked& asked, std::int64_t now) {
    BodyPlan plan;
    const bool ranged = asked.offset > 0 || asked.end > 0;
    if (head.status != 200 && !(head.status == 206 && ranged)) {
        plan.cause = Cause::kStatus;
        return plan;
    }
    if (IsHtml(head.contentType)) {
        plan.cause = Cause::kHtmlAnswer;
        return plan;
    }
    // RFC 9112 6.3: chunked is the one transfer coding decoded here (any other's framing must
    // never be stored as content); one sent with a Content-Length may be a request smuggled
    // past a filter, and an invalid Content-Length leaves no trustworthy framing.
    if ((head.transferCoded && (!head.chunked || head.contentLength >= 0)) || !head.lengthValid) {
        plan.cause = Cause::kBadFraming;
        return plan;
    }
    plan.chunked = head.chunked;
    if (head.status == 200 && asked.end > 0) {
        plan.cause = Cause::kRangeMismatch;  // blocks asked for alone, the whole file sent
        return plan;
    }
    if (head.status == 200) {
        if (head.contentLength >= 0) {
            if (asked.expectedSize >= 0 && head.contentLength != asked.expectedSize) {
                plan.cause = Cause::kSizeMismatch;
            }
            plan.length = head.contentLength;
        } else {
            plan.limit = asked.expectedSize >= 0 ? asked.expectedSize : -1;
        }
        return plan;
    }
    ContentRange range;
    if (!ParseContentRange(head.contentRange, range) || range.first < 0 || range.complete < 0) {
        plan.cause = Cause::kRangeMismatch;
        return plan;
    }
    if (asked.expectedSize >= 0 && range.complete != asked.expectedSize) {
        plan.cause = Cause::kSizeMismatch;
        return plan;
    }
    const std::int64_t end = asked.end > 0 ? asked.end : range.complete;
    if (range.first != asked.offset || range.last != end - 1) {
        plan.cause = Cause::kRangeMismatch;
        return plan;
    }
    const std::int64_t rest = end - asked.offset;
    if (head.contentLength >= 0 && head.contentLength != rest) {
        plan.cause = Cause::kBadFraming;
        return plan;
    }
    // A run of blocks is asked for under no validator: its blocks' own digests judge it.
    const bool blocks = asked.end > 0 && asked.ifRange.empty();
    if (!blocks && !SameVersion(head, asked, now)) {
        plan.cause = Cause::kValidatorChanged;
        return plan;
    }
    plan.start = asked.offset;
    if (head.contentLength >= 0) {
        plan.length = rest;
    } else {
        plan.limit = rest;
    }
    return plan;
}

}  // namespace http
