// The framing of TLS records: a table of received bytes, each walked as the stream walks them
// (record after record until the bytes end or a record cannot be taken), whole and then cut
// at every byte. Each input lies at the end of a page followed by an inaccessible one, so a
// read past it crashes the test.
#include "tls/tls_record.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/guarded_bytes.h"

namespace {

using tls::CanBeginRecord;
using tls::kRecordHeaderSize;
using tls::ReadRecord;
using tls::Record;
using Status = Record::Status;
using testing_support::GuardedBytes;

struct Taken {
    unsigned char type;
    std::uint16_t version;
    std::size_t length;
};

// How a walk over some bytes ends: at their end between records, on a record not all here
// (`missing` more wanted), or on one that cannot be a record.
struct Walk {
    std::vector<Taken> records;
    Status last = Status::kComplete;  // kComplete: the bytes ended between records
    std::size_t missing = 0;
};

Walk WalkRecords(const unsigned char* data, std::size_t n) {
    Walk walk;
    std::size_t at = 0;
    while (at < n) {
        const Record record = ReadRecord(data + at, n - at);
        if (record.status != Status::kComplete) {
            walk.last = record.status;
            walk.missing = record.missing;
            EXPECT_EQ(record.headerRead, n - at >= kRecordHeaderSize);
            return walk;
        }
        EXPECT_TRUE(record.headerRead);
        EXPECT_EQ(record.size, kRecordHeaderSize + record.header.length);
        EXPECT_LE(record.size, n - at);
        walk.records.push_back({record.header.type, record.header.version, record.header.length});
        at += record.size;
    }
    return walk;
}

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int v : values) {
        bytes += static_cast<char>(v);
    }
    return bytes;
}

// A record's header announcing `length`, then `body` bytes of it.
std::string Rec(int type, std::uint16_t version, std::size_t length, std::size_t body) {
    std::string bytes = Bytes({type, version >> 8, version & 0xff, static_cast<int>(length >> 8),
                               static_cast<int>(length & 0xff)});
    bytes.append(body, '\x5a');
    return bytes;
}

std::string Rec(int type, std::size_t length) {
    return Rec(type, 0x0303, length, length);
}

struct Row {
    const char* name;
    std::string input;
    std::vector<Taken> records;
    Status last;
    std::size_t missing;
};

std::vector<Row> Rows() {
    // Written out, not taken from the header: the limit is 2^14 of content plus 2048.
    const std::size_t kMax = 16384 + 2048;
    return {
        {"nothing", "", {}, Status::kComplete, 0},
        {"an empty record", Rec(23, 0), {{23, 0x0303, 0}}, Status::kComplete, 0},
        {"one application record", Rec(23, 4), {{23, 0x0303, 4}}, Status::kComplete, 0},
        {"a handshake's records back to back",
         Rec(22, 0x0301, 2, 2) + Rec(20, 1) + Rec(21, 2) + Rec(23, 300),
         {{22, 0x0301, 2}, {20, 0x0303, 1}, {21, 0x0303, 2}, {23, 0x0303, 300}},
         Status::kComplete,
         0},
        {"a header cut after two bytes", Bytes({22, 3}), {}, Status::kNeedMore, 3},
        {"a header cut after four bytes", Bytes({22, 3, 3, 0}), {}, Status::kNeedMore, 1},
        {"a body cut", Rec(23, 0x0303, 16, 6), {}, Status::kNeedMore, 10},
        {"a whole record, then a cut header",
         Rec(23, 7) + Bytes({23, 3, 3}),
         {{23, 0x0303, 7}},
         Status::kNeedMore,
         2},
        {"2^14 bytes", Rec(23, 16384), {{23, 0x0303, 16384}}, Status::kComplete, 0},
        {"the largest a record may hold",
         Rec(23, kMax),
         {{23, 0x0303, kMax}},
         Status::kComplete,
         0},
        {"the largest, cut one short", Rec(23, 0x0303, kMax, kMax - 1), {}, Status::kNeedMore, 1},
        {"one byte more than a record may hold",
         Rec(23, 0x0303, kMax + 1, 0),
         {},
         Status::kMalformed,
         0},
        {"the most a header can announce", Rec(23, 0x0303, 0xffff, 3), {}, Status::kMalformed, 0},
        {"a good record, then an oversized one",
         Rec(22, 5) + Rec(23, 0x0303, kMax + 1, 10),
         {{22, 0x0303, 5}},
         Status::kMalformed,
         0},
        // The type and the version are the system's TLS to judge, not the framing's.
        {"any type and version",
         Rec(0, 0xffff, 1, 1) + Rec(255, 0x0000, 0, 0),
         {{0, 0xffff, 1}, {255, 0x0000, 0}},
         Status::kComplete,
         0},
    };
}

void ExpectWalk(const Walk& got, const std::vector<Taken>& records, Status last,
                std::size_t missing) {
    ASSERT_EQ(got.records.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(got.records[i].type, records[i].type);
        EXPECT_EQ(got.records[i].version, records[i].version);
        EXPECT_EQ(got.records[i].length, records[i].length);
    }
    EXPECT_EQ(got.last, last);
    EXPECT_EQ(got.missing, missing);
}

// What a walk over the first `cut` bytes of a row must give: the records that end by the cut,
// then the one the cut falls in, wanting the rest of its header or of its body (or refused
// once an oversized header is all here).
void ExpectCut(const Row& row, const Walk& got, std::size_t cut) {
    std::vector<Taken> records;
    std::size_t at = 0;  // where the record the cut falls in begins
    const Taken* cutIn = nullptr;
    for (const Taken& taken : row.records) {
        if (cut - at < kRecordHeaderSize + taken.length) {
            cutIn = &taken;
            break;
        }
        records.push_back(taken);
        at += kRecordHeaderSize + taken.length;
    }
    const std::size_t have = cut - at;
    if (have == 0) {
        ExpectWalk(got, records, Status::kComplete, 0);
    } else if (have < kRecordHeaderSize) {
        ExpectWalk(got, records, Status::kNeedMore, kRecordHeaderSize - have);
    } else if (cutIn != nullptr) {
        ExpectWalk(got, records, Status::kNeedMore, kRecordHeaderSize + cutIn->length - have);
    } else if (row.last == Status::kMalformed) {
        ExpectWalk(got, records, Status::kMalformed, 0);
    } else {
        // Inside the record the row itself ends in: it wants what the whole did and more.
        ASSERT_EQ(row.last, Status::kNeedMore);
        ExpectWalk(got, records, Status::kNeedMore, row.missing + (row.input.size() - cut));
    }
}

TEST(TlsRecordTest, WalksEachRowWholeAndCutAtEveryByte) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        GuardedBytes room(row.input.size());
        ASSERT_TRUE(room.valid());
        {
            SCOPED_TRACE("whole");
            const Walk got = WalkRecords(room.Place(row.input, row.input.size()), row.input.size());
            ExpectWalk(got, row.records, row.last, row.missing);
        }
        for (std::size_t cut = 0; cut < row.input.size(); ++cut) {
            SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
            ExpectCut(row, WalkRecords(room.Place(row.input, cut), cut), cut);
            if (HasFailure()) {
                return;  // one cut says it; the rest of the row would say it again
            }
        }
    }
}

// What a peer may send first after a proxy's tunnel opened: the start of a TLS record, or
// bytes that are no TLS at all (whose sender is not a TLS server). Each row is judged whole and
// then by every start of it, each at a page's end, so a read past the second byte crashes.
TEST(TlsRecordTest, TellsTheStartOfARecordFromBytesThatAreNoTls) {
    const struct {
        const char* name;
        std::string input;
        bool record;
    } rows[] = {
        {"nothing yet", "", true},
        {"a ServerHello's record", Rec(22, 0x0303, 80, 4), true},
        {"a handshake record of the TLS 1.0 form", Rec(22, 0x0301, 80, 0), true},
        {"an alert", Rec(21, 2), true},
        {"change_cipher_spec", Rec(20, 1), true},
        {"application data", Rec(23, 3), true},
        {"heartbeat, the last type", Rec(24, 3), true},
        {"a plain HTTP answer", "HTTP/1.1 400 Bad Request\r\n\r\n", false},
        {"a plain HTTP answer's first byte only", "H", false},
        {"an HTML page", "<html>", false},
        {"noise below the types", Bytes({19, 3, 3, 0, 2}), false},
        {"noise above the types", Bytes({25, 3, 3, 0, 2}), false},
        {"a zero byte", Bytes({0}), false},
        {"a record type, then no TLS version", Bytes({22, 'T', 'T', 'P'}), false},
        {"a record type, then SSL 2's major version", Bytes({22, 2, 0}), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        GuardedBytes room(row.input.size());
        ASSERT_TRUE(room.valid());
        EXPECT_EQ(CanBeginRecord(room.Place(row.input, row.input.size()), row.input.size()),
                  row.record);
        // A start of one byte judges the type alone; one of two or more also the version.
        for (std::size_t n = 1; n < row.input.size(); ++n) {
            SCOPED_TRACE("its first " + std::to_string(n) + " bytes");
            const bool typeFits = row.input[0] >= 20 && row.input[0] <= 24;
            const bool expected = n == 1 ? typeFits : row.record;
            EXPECT_EQ(CanBeginRecord(room.Place(row.input, n), n), expected);
        }
    }
}

}  // namespace
