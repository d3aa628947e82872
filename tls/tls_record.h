// The framing of TLS records, apart from any TLS of the system's: where the record at the
// front of some received bytes ends, whether it is all here yet, and whether its header can be
// a record's at all (or the bytes are no TLS whatever). A pure function over a buffer (no socket,
// no Windows), so the stream's every walk over records is the same one and is tested and fuzzed
// natively.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tls {

// RFC 8446 5.1 and RFC 5246 6.2.1: type (1 byte), legacy version (2), length (2).
constexpr std::size_t kRecordHeaderSize = 5;
// RFC 8446 5.2 and RFC 5246 6.2.3: no record of either version is longer than 2^14 bytes of
// content plus 2048 of protection; one announcing more is refused before it is read.
constexpr std::size_t kMaxRecordBody = 16384 + 2048;

struct RecordHeader {
    unsigned char type = 0;
    std::uint16_t version = 0;
    std::size_t length = 0;  // of the body, after the header
};

struct Record {
    enum class Status {
        kComplete,   // header and body are all in the bytes: `size` of them
        kNeedMore,   // the bytes end inside the record: `missing` more are needed at least
        kMalformed,  // the header announces more than any record may hold
    };
    Status status = Status::kNeedMore;
    // Read once the header's five bytes are here (kComplete, kMalformed, and kNeedMore with
    // `headerRead`).
    RecordHeader header;
    bool headerRead = false;
    std::size_t size = 0;     // kComplete: header plus body
    std::size_t missing = 0;  // kNeedMore: to the header's end, or to the body's once it is read
};

// The record at the front of `n` bytes at `data`; reads no byte past the header's five, nor
// past `n`. Only the length is judged: the type and the version are the system's TLS to refuse.
Record ReadRecord(const unsigned char* data, std::size_t n);

// Whether `n` bytes a peer sent first can begin a TLS record: a content type TLS has (RFC 8446
// 5.1, RFC 5246 6.2.1 and RFC 6520: change_cipher_spec 20 to heartbeat 24) and, once its byte is
// here, a legacy version of major 3 (every version from SSL 3.0 to TLS 1.3 says 3). A plain
// HTTP answer ('H') or noise is not; no bytes refute nothing. Reads no byte past the second.
bool CanBeginRecord(const unsigned char* data, std::size_t n);

}  // namespace tls
