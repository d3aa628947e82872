#include "http/response_head.h"

#include <algorithm>
#include <vector>

#include "http/header_parser.h"

namespace http {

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

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

bool IsStatusOk(std::string_view line) {
    static constexpr std::string_view kPrefix = "HTTP/1.";
    if (line.size() < 12 || !line.starts_with(kPrefix)) {
        return false;
    }
    const char minor = line[7];
    if (minor < '0' || minor > '9' || line.substr(8, 4) != " 200") {
        return false;
    }
    return line.size() == 12 || line[12] == ' ';
}

std::int32_t ParseContentLength(std::string_view value) {
    if (value.empty()) {
        return 0;
    }
    std::int64_t n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return 0;
        }
        n = n * 10 + (c - '0');
        if (n > INT32_MAX) {
            return 0;
        }
    }
    return static_cast<std::int32_t>(n);
}

BodyPlan PlanBody(const std::string& block) {
    BodyPlan plan;
    if (block.size() > kMaxHeaderBlock) {
        return plan;
    }
    std::vector<HeaderLine> lines;
    const std::int32_t len = static_cast<std::int32_t>(block.size());
    if (ParseResponseHeaders(block.data(), len, lines) != len || !IsStatusOk(lines.front().text)) {
        return plan;
    }
    const HeaderLine* contentLength = nullptr;
    for (const HeaderLine& line : lines) {
        if (EqualsIgnoreCase(line.name, "Transfer-Encoding")) {
            return plan;  // no chunked decoding: never store framing as file content
        }
        if (contentLength == nullptr && EqualsIgnoreCase(line.name, "Content-Length")) {
            contentLength = &line;
        }
    }
    if (contentLength == nullptr) {
        plan.kind = BodyPlan::Kind::kUntilClose;
        return plan;
    }
    plan.length = ParseContentLength(contentLength->value);
    if (plan.length > 0) {
        plan.kind = BodyPlan::Kind::kContentLength;
    }
    return plan;
}

}  // namespace http
