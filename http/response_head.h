// Gathering and reading the header block of an HTTP/1.x response.
// Portable and free of I/O, so it can be tested natively and fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// How the body that follows a header block is to be read.
struct BodyPlan {
    enum class Kind {
        kRefuse,         // not a 200 answer, or framing we cannot take
        kContentLength,  // exactly `length` bytes follow
        kUntilClose,     // the body ends when the server closes (RFC 9112 6.3, rule 8)
    };
    Kind kind = Kind::kRefuse;
    std::int32_t length = 0;
};

// Reads a complete header block: only "HTTP/1.x 200" is accepted; Transfer-Encoding of any
// kind is refused; Content-Length must be plain decimal digits in 1..2147483647.
BodyPlan PlanBody(const std::string& block);

// Whole-string ASCII comparison ignoring letter case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// "HTTP/1.<digit> 200", then a blank or the end of the line.
bool IsStatusOk(std::string_view statusLine);

// Plain decimal digits in 1..2147483647; anything else gives 0.
std::int32_t ParseContentLength(std::string_view value);

}  // namespace http
