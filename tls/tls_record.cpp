/*
 * Judges the front of a byte buffer from its TLS header bytes alone, keeping no state between
 * calls.
 */
#include "tls/tls_record.h"

namespace tls {

Record ReadRecord(const unsigned char* data, std::size_t n) {
    Record record;
    if (n < kRecordHeaderSize) {
        record.status = Record::Status::kNeedMore;
        record.missing = kRecordHeaderSize - n;
        return record;
    }
    record.headerRead = true;
    record.header.type = data[0];
    record.header.version = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
    // Big-endian: bytes 0x01 0x02 give 258.
    record.header.length = static_cast<std::size_t>(data[3]) << 8 | data[4];
    // Tested before the body is counted, so an oversized length is malformed at once instead of
    // asking for more bytes.
    if (record.header.length > kMaxRecordBody) {
        record.status = Record::Status::kMalformed;
        return record;
    }
    const std::size_t body = n - kRecordHeaderSize;
    if (body < record.header.length) {
        record.status = Record::Status::kNeedMore;
        // With 45 bytes here and a length of 100, the body has 40 and 60 are missing.
        record.missing = record.header.length - body;
        return record;
    }
    record.status = Record::Status::kComplete;
    record.size = kRecordHeaderSize + record.header.length;
    return record;
}

bool CanBeginRecord(const unsigned char* data, std::size_t n) {
    constexpr unsigned char kFirstType = 20;  // change_cipher_spec
    constexpr unsigned char kLastType = 24;   // heartbeat
    constexpr unsigned char kMajorVersion = 3;
    if (n == 0) {
        return true;
    }
    if (data[0] < kFirstType || data[0] > kLastType) {
        return false;
    }
    // A lone first byte may pass now and the same stream fail once its second byte arrives.
    return n < 2 || data[1] == kMajorVersion;
}

}  // namespace tls
