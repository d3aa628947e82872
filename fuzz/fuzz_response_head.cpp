// Fuzzes the header parser and the header-block gathering: the stream is fed in pieces whose
// sizes come from the input, and the gathered block must match a whole-stream parse. A complete
// block is then read and judged against requests made to fit it (so the taking paths are
// reached too), and the field-value readers get the start of the stream.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "http/field_values.h"
#include "http/header_parser.h"
#include "http/response_head.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// What PlanBody may answer for any head and request.
void CheckPlan(const http::ResponseHead& head, const http::Asked& asked) {
    const http::BodyPlan plan = http::PlanBody(head, asked, 1'800'000'000);
    if (plan.cause != http::Cause::kOk) {
        return;
    }
    Check(head.status == 200 || (head.status == 206 && asked.offset > 0));
    Check(plan.start == (head.status == 206 ? asked.offset : 0));
    Check(plan.length < 0 || plan.limit < 0);
    if (asked.expectedSize >= 0) {
        const std::int64_t rest = asked.expectedSize - plan.start;
        Check(plan.length >= 0 ? plan.length == rest : plan.limit == rest);
    }
}

void CheckHead(const std::string& block) {
    http::ResponseHead head;
    if (!http::ReadResponseHead(block, head)) {
        return;
    }
    Check(head.status >= 100 && head.status <= 599);
    Check(head.lengthValid || head.contentLength == -1);
    CheckPlan(head, {});
    CheckPlan(head, {head.contentLength, 0, "", ""});
    http::ContentRange range;
    if (http::ParseContentRange(head.contentRange, range) && range.first > 0) {
        const std::int64_t complete = range.complete;
        CheckPlan(head, {complete, range.first, head.etag, ""});
        CheckPlan(head, {-1, range.first, head.lastModified, ""});
        // By date, the tag held too long to send: a 206 of another tag is never taken. The
        // client keeps a Last-Modified as a validator only when it reads as a date (a quoted
        // one would be sent as a tag).
        std::int64_t date = 0;
        if (http::ParseHttpDate(head.lastModified, 1'800'000'000, date)) {
            const http::Asked byDate{-1, range.first, head.lastModified, "\"held\""};
            CheckPlan(head, byDate);
            Check(head.status != 206 || head.etag.empty() || head.etag == byDate.heldEtag ||
                  http::PlanBody(head, byDate, 1'800'000'000).cause != http::Cause::kOk);
        }
    }
}

void CheckFieldValues(const std::string& text) {
    http::ContentRange range;
    if (http::ParseContentRange(text, range)) {
        if (range.first < 0) {
            Check(range.last == -1 && range.complete >= 0);
        } else {
            Check(range.first <= range.last &&
                  (range.complete == -1 || range.complete > range.last));
        }
    }
    std::int64_t seconds = 0;
    if (http::ParseHttpDate(text, 1'800'000'000, seconds)) {
        // Years 0000..9999 (and two-digit ones near now).
        Check(seconds >= -62167219200 && seconds < 253402300800 + 86400);
    }
    Check(http::RetryAfterMs(text, text, 1'800'000'000) >= -1);
    if (http::IsStrongEntityTag(text)) {
        Check(text.size() >= 2 && text.front() == '"' && text.back() == '"');
    }
}

void CheckParse(const std::string& data) {
    std::vector<HeaderLine> lines;
    const auto len = static_cast<std::int32_t>(data.size());
    const std::int32_t pos = ParseResponseHeaders(data.data(), len, lines);
    Check(pos == -1 || (pos >= 2 && pos <= len));
    std::int32_t begin = 0;
    for (const HeaderLine& line : lines) {
        Check(line.begin == begin && line.begin <= line.end && line.end + 1 < len);
        Check(data.compare(static_cast<std::size_t>(line.begin), line.text.size(), line.text) == 0);
        Check(static_cast<std::size_t>(line.end - line.begin) == line.text.size());
        Check(data[static_cast<std::size_t>(line.end)] == '\r' &&
              data[static_cast<std::size_t>(line.end) + 1] == '\n');
        begin = line.end + 2;
    }
    if (pos > 0) {
        Check(!lines.empty() && lines.back().text.empty() && lines.back().end + 2 == pos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider provider(bytes, size);
    std::vector<std::size_t> pieces;
    const std::size_t count = provider.ConsumeIntegralInRange<std::size_t>(0, 16);
    for (std::size_t i = 0; i < count; ++i) {
        pieces.push_back(provider.ConsumeIntegralInRange<std::size_t>(1, 4096));
    }
    const std::string stream = provider.ConsumeRemainingBytesAsString();
    CheckParse(stream);

    http::HeaderBlockCollector whole;
    std::size_t wholeConsumed = 0;
    const auto wholeStatus = whole.Feed(stream, wholeConsumed);

    http::HeaderBlockCollector split;
    auto status = http::HeaderBlockCollector::Status::kNeedMore;
    std::size_t at = 0;
    std::size_t consumed = 0;
    for (std::size_t i = 0;
         at < stream.size() && status == http::HeaderBlockCollector::Status::kNeedMore; ++i) {
        const std::size_t n = i < pieces.size() ? pieces[i] : stream.size() - at;
        std::size_t used = 0;
        status = split.Feed(std::string_view(stream).substr(at, n), used);
        consumed += used;
        at += std::min(n, stream.size() - at);
    }
    if (status != http::HeaderBlockCollector::Status::kNeedMore) {
        Check(status == wholeStatus);
    }
    if (status == http::HeaderBlockCollector::Status::kComplete) {
        Check(split.block() == whole.block() && consumed == wholeConsumed);
        Check(stream.compare(0, split.block().size(), split.block()) == 0);
        std::vector<HeaderLine> lines;
        const auto len = static_cast<std::int32_t>(split.block().size());
        Check(ParseResponseHeaders(split.block().data(), len, lines) == len);
        CheckHead(split.block());
    }

    CheckFieldValues(stream.substr(0, 64));

    HeaderLine line;
    line.text = stream.substr(0, 256);
    SplitHeaderLine(line);
    const std::string trimmed = TrimLeadingSpaces(line.text);
    Check(trimmed.size() <= line.text.size());
    return 0;
}
