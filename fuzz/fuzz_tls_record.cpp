// Fuzzes the records' framing: any bytes are walked as the stream walks what it receives,
// record after record. Each record must lie inside the bytes and measure what its header says;
// the walk's end must say truly what is missing; and the walk over any cut of the bytes must
// take the same records up to the cut and end on the record the cut falls in. What a peer's
// first bytes say of it (CanBeginRecord) is checked on the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tls/tls_record.h"

namespace {

using tls::kMaxRecordBody;
using tls::kRecordHeaderSize;
using tls::Record;
using Status = Record::Status;

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

struct Walk {
    std::vector<std::size_t> ends;  // where each record taken ends
    Record last;                    // kComplete when the bytes ended between records
    std::size_t lastAt = 0;         // where the record the walk ended on begins
};

Walk WalkRecords(const unsigned char* data, std::size_t n) {
    Walk walk;
    walk.last.status = Status::kComplete;
    std::size_t at = 0;
    // Each record taken is at least a header long, so the walk ends within n / 5 records.
    while (at < n) {
        const Record record = tls::ReadRecord(data + at, n - at);
        Check(record.headerRead == (n - at >= kRecordHeaderSize));
        if (record.headerRead) {
            Check(record.header.type == data[at]);
            Check(record.header.length == (std::size_t{data[at + 3]} << 8 | data[at + 4]));
        }
        if (record.status != Status::kComplete) {
            if (record.status == Status::kMalformed) {
                Check(record.headerRead && record.header.length > kMaxRecordBody);
            } else {
                Check(record.missing > 0);
                Check(record.headerRead
                          ? record.header.length <= kMaxRecordBody &&
                                n - at + record.missing == kRecordHeaderSize + record.header.length
                          : n - at + record.missing == kRecordHeaderSize);
            }
            walk.last = record;
            walk.lastAt = at;
            return walk;
        }
        Check(record.header.length <= kMaxRecordBody);
        Check(record.size == kRecordHeaderSize + record.header.length);
        Check(record.size <= n - at);
        at += record.size;
        walk.ends.push_back(at);
    }
    return walk;
}

// The walk over the first `cut` bytes, against the walk over all of them.
void CheckCut(const std::uint8_t* bytes, std::size_t cut, const Walk& whole) {
    // Its own copy of exactly `cut` bytes, so a read past the cut is caught too.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[cut == 0 ? 1 : cut]);
    if (cut > 0) {
        std::memcpy(copy.get(), bytes, cut);
    }
    const Walk part = WalkRecords(copy.get(), cut);
    std::size_t taken = 0;
    while (taken < whole.ends.size() && whole.ends[taken] <= cut) {
        ++taken;
    }
    Check(part.ends.size() == taken);
    for (std::size_t i = 0; i < taken; ++i) {
        Check(part.ends[i] == whole.ends[i]);
    }
    const std::size_t at = taken == 0 ? 0 : whole.ends[taken - 1];
    if (at == cut) {
        Check(part.last.status == Status::kComplete);
        return;
    }
    Check(part.lastAt == at);
    const bool onLast = taken == whole.ends.size();
    if (onLast && whole.last.status == Status::kMalformed && cut - at >= kRecordHeaderSize) {
        Check(part.last.status == Status::kMalformed);
    } else {
        Check(part.last.status == Status::kNeedMore);
    }
}

}  // namespace

// Only the first two bytes decide whether a peer can be speaking TLS (an exact-size copy of
// them, so ASan sees any read past), and fewer bytes never refute what more of them allow.
void CheckBeginning(const std::uint8_t* bytes, std::size_t size) {
    const std::size_t n = size < 2 ? size : 2;
    const std::unique_ptr<unsigned char[]> first(new unsigned char[n > 0 ? n : 1]);
    std::memcpy(first.get(), bytes, n);
    const bool all = tls::CanBeginRecord(bytes, size);
    Check(tls::CanBeginRecord(first.get(), n) == all);
    Check(!all || n == 0 || tls::CanBeginRecord(first.get(), n - 1));
    Check(tls::CanBeginRecord(first.get(), 0));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    CheckBeginning(bytes, size);
    const Walk whole = WalkRecords(bytes, size);
    // Every cut of a short input; of a long one, cuts spread over it and around each record's
    // end, where a walk is most likely to go wrong.
    if (size <= 512) {
        for (std::size_t cut = 0; cut < size; ++cut) {
            CheckCut(bytes, cut, whole);
        }
        return 0;
    }
    for (std::size_t cut = 0; cut < size; cut += size / 61 + 1) {
        CheckCut(bytes, cut, whole);
    }
    for (std::size_t i = 0; i < whole.ends.size() && i < 16; ++i) {
        for (std::size_t delta = 0; delta < 3; ++delta) {
            const std::size_t end = whole.ends[i];
            if (end >= delta && end - delta < size) {
                CheckCut(bytes, end - delta, whole);
            }
        }
    }
    return 0;
}
