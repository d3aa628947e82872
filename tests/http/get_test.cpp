// http::Get against a scripted server: every way an answer ends, the cause it is given, and
// what reaches the sink.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "http/http_client.h"
#include "http/output_file.h"
#include "http/response_head.h"
#include "net/socket.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "tls/tls_stream.h"

namespace {

using http::Cause;
using testing_support::FieldValue;
using testing_support::LoopbackBlock;
using testing_support::LoopbackServer;
using testing_support::Script;
using testing_support::Step;

// Each case serves on its own address of this block.
constexpr LoopbackBlock kServers{testing_support::kPortableRange, 1};

// The bound on a single wait unless a case sets its own. It has to outlast the pauses inside
// scripts that are meant to complete, such as the 100 ms and 300 ms ones below. Cases that expect
// a stall pass 400 instead, so they end sooner.
constexpr int kTimeoutMs = 1500;

// Builds a body whose bytes depend on position alone, so a shorter body is the start of a longer
// one: Body(5000) opens with Body(4000). The i / 251 term keeps the pattern from repeating every
// 256 bytes. Byte 0 is 0, and byte 256 is (1792 + 1) & 0xFF = 1, so a piece written 256 bytes off
// its place still differs from what is expected.
std::string Body(std::size_t size) {
    std::string body;
    for (std::size_t i = 0; body.size() < size; ++i) {
        body.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    }
    return body;
}

// A staged download as the sink sees it: bytes held from earlier attempts, every Seek asked
// for, and whether the body ended. Given a file, it writes each piece there too and takes only
// what the file took.
class StagedSink final : public http::BodySink {
  public:
    // `held` is the start that earlier attempts left, so `bytes` begins non-empty for a resumed
    // request. A null `file` keeps everything in memory, and Begin and End then succeed without
    // touching out_.
    explicit StagedSink(std::string held, const char* file = nullptr)
        : bytes(std::move(held)), file_(file) {}
    bool Begin() override { return file_ == nullptr || out_.Open(file_); }
    // Cuts what is held back to `offset`, as a staged file would be. Offset 1500 on 1500 held
    // bytes keeps them and the rest is appended; offset 0 drops them, which is what a 200 in reply
    // to a range request needs.
    bool Seek(std::int64_t offset) override {
        // Recorded before the range check, so a Seek that is refused shows up in the list the
        // cases compare.
        seeks.push_back(offset);
        // The sign is tested first, so the cast only sees values that fit. An offset past the end
        // is refused, since resize would otherwise fill the gap with zero bytes the server never
        // sent.
        if (offset < 0 || static_cast<std::size_t>(offset) > bytes.size()) {
            return false;
        }
        bytes.resize(static_cast<std::size_t>(offset));
        return true;
    }
    bool Write(const char* data, std::size_t len) override {
        // The file comes first, so a refused write leaves `bytes` as it was. The kFullDevice case
        // relies on this: its sink must hold nothing after the failure.
        if (file_ != nullptr && !out_.Write(data, len)) {
            return false;
        }
        bytes.append(data, len);
        return true;
    }
    bool End() override {
        // Set before the file is closed, so it records that End was called, whatever Close then
        // returns.
        ended = true;
        return file_ == nullptr || out_.Close();
    }
    std::string bytes;
    // Offsets in the order they were asked for. An empty list means the answer was turned down
    // before any body was placed.
    std::vector<std::int64_t> seeks;
    bool ended = false;

  private:
    const char* file_;
    http::OutputFile out_;
};

// A file that opens and then refuses every byte: only such a file shows the write check.
#ifdef _WIN32
constexpr char kFullDevice[] = "Z:\\dev\\full";
#else
// Writes to this Linux device fail as if the disk were full, while opening it succeeds. The other
// spelling reaches the same device through the Z: drive, which Wine maps to the root of the Unix
// file system.
constexpr char kFullDevice[] = "/dev/full";
#endif

// One answer, as the server sends it, and what must come of it.
struct GetCase {
    // The rows below fill this struct by position, so the order of the fields is part of every
    // table. A new field belongs at the end, with a default; put anywhere else, it would shift the
    // numbers of the longer rows into the wrong fields.
    const char* label;
    Script script;
    std::int64_t offset = 0;  // asked from here on, with If-Range kTag; the sink holds the start
    // Compared by name through CauseName, so a failure prints words instead of a number.
    Cause cause = Cause::kOk;
    // 0 where no complete, readable header block arrived: silence, a close inside the block, a bad
    // status line or a block over the cap.
    int status = 200;
    std::int64_t bytes = 0;  // handed to the sink by this attempt
    std::string after;       // what the sink holds at the end
    // {0} when the body is taken from its start, {offset} when it is appended to what is held,
    // empty when the answer is refused on its header block alone. The first entry is also the
    // bodyStart expected in the result.
    std::vector<std::int64_t> seeks;
    // -1 stands for no usable Retry-After, whether the field is absent or cannot be read.
    std::int64_t retryAfterMs = -1;
    // The bound on one wait, not on the whole transfer. A script meant to stall holds its
    // connection open for longer than this; otherwise the server's close would come first and the
    // cause would be kShortBody.
    int timeoutMs = kTimeoutMs;
    const char* file = nullptr;  // the sink writes here too
    std::int64_t floor = 0;      // the rate floor, bytes per second over windowMs
    int windowMs = 0;
    int deadlineMs = -1;  // the request's deadline, from its start; -1: none
};

// The object nearly every case serves. Its 4000 bytes are repeated as literals in kLength, in the
// Content-Range fields and in the tables, so a change of size has to be made in all of those too.
const std::string kBody = Body(4000);
// The quotes belong to the tag. The same text goes out in If-Range and comes back in ETag, so an
// answer with another tag counts as another version.
const std::string kTag = "\"obj-1\"";

// `fields` must be empty or end in CR LF, since the last "\r\n" here is the empty line that closes
// the block. Head("200 OK", "") gives "HTTP/1.1 200 OK\r\n\r\n".
std::string Head(const std::string& statusLine, const std::string& fields) {
    return "HTTP/1.1 " + statusLine + "\r\n" + fields + "\r\n";
}

// `body` in the chunked coding (RFC 9112 7.1), in chunks of `size` bytes (the last may be
// shorter), each size line with `extension` after it; the last chunk and its trailer section
// follow only when `last`.
std::string Chunked(const std::string& body, std::size_t size, bool last = true,
                    const std::string& extension = "", const std::string& trailers = "") {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // `size` must be above zero or the loop would not advance. An empty body adds no chunk here,
    // which matters because a chunk of size 0 would be read as the last one.
    for (std::size_t at = 0; at < body.size(); at += size) {
        const std::string chunk = body.substr(at, size);
        std::string hex;
        // Hex digits come out lowest first and are put in front of those before. For 1000: 1000 %
        // 16 = 8, then 62 % 16 = 14, 'e', then 3, giving "3e8". A chunk is never empty here, so
        // there is at least one digit.
        for (std::size_t n = chunk.size(); n > 0; n /= 16) {
            hex.insert(hex.begin(), kHex[n % 16]);
        }
        out += hex + extension + "\r\n" + chunk + "\r\n";
    }
    // Trailers must each end in CR LF; the "\r\n" after them is the section's empty line, so
    // without trailers the body ends in "0\r\n\r\n". Leaving the last chunk off lets a caller join
    // two calls into one body, or stop the body before its proper end.
    return last ? out + "0" + extension + "\r\n" + trailers + "\r\n" : out;
}

// The answer cut into steps of `size` bytes, a few milliseconds apart, so the framing falls
// across receives.
Script InSteps(const std::string& answer, std::size_t size, bool holdOpen = false) {
    Script script;
    // `size` must be above zero. The cuts ignore the framing, so a size line, its CR LF or a
    // chunk's data may be split between two receives.
    for (std::size_t at = 0; at < answer.size(); at += size) {
        script.steps.push_back({answer.substr(at, size), 5});
    }
    script.holdOpen = holdOpen;
    return script;
}

// Picks the comparison RunCases makes. A step with `reset` counts wherever it stands, though in
// these tables it is the last one.
bool EndsWithAReset(const Script& script) {
    for (const Step& step : script.steps) {
        if (step.reset) {
            return true;
        }
    }
    return false;
}

// What an answer cut by a reset leaves. Windows, and Wine from 10, drop the bytes a client had
// not read yet when the reset came (Linux and Wine 8 hand them over first), so anything from
// none of the answer to all of it may come before the reset does: the case's figures are the
// most that may arrive, and what did arrive must be the answer's start as it was sent.
void ExpectAnArrivalBeforeTheReset(const GetCase& c, const http::Result& result,
                                   const StagedSink& sink) {
    // The cause is fixed however much arrived: a reset must be reported as kReset, even when it
    // comes before the header block.
    EXPECT_STREQ(http::CauseName(result.cause), http::CauseName(c.cause));
    // A status of 0 means the header block did not come through whole. No body can have been taken
    // then, so the checks below expect no bytes and no Seek.
    const bool headCame = result.status != 0;
    if (headCame) {
        EXPECT_EQ(result.status, c.status);
    }
    EXPECT_GE(result.bytes, 0);
    EXPECT_LE(result.bytes, headCame ? c.bytes : 0);
    const std::vector<std::int64_t> seeks = headCame ? c.seeks : std::vector<std::int64_t>{};
    EXPECT_EQ(sink.seeks, seeks);
    EXPECT_EQ(result.bodyStart, seeks.empty() ? 0 : seeks.front());
    // How much of the expected body the reset swallowed. In "206 reset again" up to 1000 new bytes
    // may come on top of 1500 held: if 400 arrive, 600 are missing, and the sink must hold 2500 -
    // 600 = 1900 bytes, the held start and the new 400.
    const std::size_t missing = static_cast<std::size_t>(c.bytes - result.bytes);
    // Guards the subtraction below. Were more missing than the case can hold, the length would
    // wrap round and substr would return the whole of `after`.
    EXPECT_LE(missing, c.after.size());
    EXPECT_TRUE(sink.bytes == c.after.substr(0, c.after.size() - missing))
        << "the sink holds " << sink.bytes.size() << " bytes, " << result.bytes << " of them new";
    // End marks a complete body, so a transfer cut by a reset must never reach it.
    EXPECT_FALSE(sink.ended);
#ifndef _WIN32
    // Linux hands over every byte that came before the reset: here all of it must have.
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.bytes, c.bytes);
#endif
}

// Runs each case on a server of its own, at consecutive addresses from `firstAddress`, and checks
// the result, what the sink holds and the request the server received. An ASSERT that fails leaves
// the function, so the cases after it do not run.
void RunCases(const std::vector<GetCase>& cases, int firstAddress) {
    int n = firstAddress;
    for (const GetCase& c : cases) {
        SCOPED_TRACE(c.label);
        LoopbackServer server(kServers.Address(n));
        ASSERT_TRUE(server.listening()) << kServers.Address(n);
        server.Start(c.script);
        http::Request request;
        request.target.host = kServers.Address(n);
        request.target.path = "/f";
        // The pinned size is that of the whole object, also when only the rest is asked for. A
        // resumed answer is therefore judged by offset plus what arrives: 1500 + 2500 = 4000.
        request.expectedSize = static_cast<std::int64_t>(kBody.size());
        request.offset = c.offset;
        request.ifRange = c.offset > 0 ? kTag : "";
        request.timeoutMs = c.timeoutMs;
        request.minBytesPerSecond = c.floor;
        request.rateWindowMs = c.windowMs;
        // The deadline is a point in time, so it is worked out here for each case and not in the
        // table, where earlier cases would already have used it up. Without one, the request keeps
        // its default.
        if (c.deadlineMs >= 0) {
            request.deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(c.deadlineMs);
        }
        // Opens the device once before the request, so a machine that lacks it fails here with the
        // path named, and the case is left to show a refused write and nothing else.
        if (c.file != nullptr) {
            http::OutputFile probe;
            ASSERT_TRUE(probe.Open(c.file)) << c.file;
        }
        // The sink starts with exactly the bytes before the offset, as an earlier attempt would
        // have left them; for offset 0 that is nothing.
        StagedSink sink(kBody.substr(0, static_cast<std::size_t>(c.offset)), c.file);
        const http::Result result = http::Get(request, sink);
        // Finish comes before the look at requests(), so the server is done recording by then.
        server.Finish();
        ++n;

        if (EndsWithAReset(c.script)) {
            ExpectAnArrivalBeforeTheReset(c, result, sink);
        } else {
            EXPECT_STREQ(http::CauseName(result.cause), http::CauseName(c.cause));
            EXPECT_EQ(result.status, c.status);
            EXPECT_EQ(result.bytes, c.bytes);
            // With no Seek there is no body, and bodyStart stays 0 even for a request that asked
            // from 1500.
            EXPECT_EQ(result.bodyStart, c.seeks.empty() ? 0 : c.seeks.front());
            EXPECT_EQ(sink.seeks, c.seeks);
            EXPECT_TRUE(sink.bytes == c.after)
                << "the sink holds " << sink.bytes.size() << " bytes";
            // End belongs to success alone. A body that reached all 4000 bytes but was followed by
            // more is a kSizeMismatch and must stay unended.
            EXPECT_EQ(sink.ended, c.cause == Cause::kOk);
        }
        EXPECT_EQ(result.retryAfterMs, c.retryAfterMs);
        // The host is a numeric address, so the address reported as reached must be the same text.
        EXPECT_EQ(result.address, request.target.host);
        // One request and no more: Get does not try again by itself, not even after a 503 with
        // Retry-After. The wait is only reported, in retryAfterMs.
        ASSERT_EQ(server.requests().size(), 1u);
        const std::string& sent = server.requests().front();
        if (c.offset > 0) {
            // The range is left open at its end, "bytes=1500-", so the server decides where the
            // rest stops and the answer's own figures are checked against the pinned size.
            EXPECT_EQ(FieldValue(sent, "Range"), "bytes=" + std::to_string(c.offset) + "-");
            EXPECT_EQ(FieldValue(sent, "If-Range"), kTag);
        } else {
            // "If-Range" contains "Range", so this one search rules out both fields.
            EXPECT_EQ(sent.find("Range"), std::string::npos);
        }
    }
}

// Must state the size of kBody, and ends in CR LF as Head requires of its fields.
const std::string kLength = "Content-Length: 4000\r\n";

// Answers to a request for the whole object. They cover the ways a body can end (length, close,
// reset, silence), the answers refused on their header block, and a sink that cannot write.
TEST(Get, FreshRequest) {
    const std::string ok = Head("200 OK", kLength + "ETag: " + kTag + "\r\n");
    // Neither a length nor a transfer coding, so nothing but the close ends this body. The pinned
    // size is then the one way to tell a complete body from a short one.
    const std::string untilClose = Head("200 OK", "");
    const std::string start = kBody.substr(0, 2500);
    std::string overCap = "HTTP/1.1 200 OK\r\n" + kLength;
    // Each line adds 1009 bytes (7 for the name and blank, 1000 of padding, 2 for CR LF) until the
    // block alone is over the cap. Every line is well formed, so the size is what gets it refused.
    while (overCap.size() <= http::kMaxHeaderBlock) {
        overCap += "X-Pad: " + std::string(1000, 'p') + "\r\n";
    }
    overCap += "\r\n";
    // A Script is its steps, then whether the connection is held open, then for how long in ms; a
    // step is its bytes, the pause before them in ms, and whether it resets. In the stall rows
    // "{0}, -1, 400" is seeks, retryAfterMs and timeoutMs, and the server's 3000 ms hold outlasts
    // the 400 ms wait. The Retry-After date is measured from the answer's own Date: 17:00:30 less
    // 17:00:00 is 30000 ms, whatever the local clock says.
    RunCases(
        {
            {"whole body", Script{{{ok + kBody}}}, 0, Cause::kOk, 200, 4000, kBody, {0}},
            {"reset at byte 2500",
             Script{{{ok + start}, {"", 50, true}}},
             0,
             Cause::kReset,
             200,
             2500,
             start,
             {0}},
            {"reset right after the last byte sent",
             Script{{{ok + start, 0, true}}},
             0,
             Cause::kReset,
             200,
             2500,
             start,
             {0}},
            {"closed at byte 2500",
             Script{{{ok + start}}},
             0,
             Cause::kShortBody,
             200,
             2500,
             start,
             {0}},
            {"stalls at byte 2500",
             Script{{{ok + start}}, true, 3000},
             0,
             Cause::kStalled,
             200,
             2500,
             start,
             {0},
             -1,
             400},
            {"Content-Length other than the pinned size: nothing written",
             Script{{{Head("200 OK", "Content-Length: 4001\r\n") + kBody + "x"}}},
             0,
             Cause::kSizeMismatch,
             200,
             0,
             "",
             {}},
            {"until close, exactly the pinned size",
             Script{{{untilClose + kBody}}},
             0,
             Cause::kOk,
             200,
             4000,
             kBody,
             {0}},
            {"until close, more than the pinned size: cut there",
             Script{{{untilClose + kBody + "MORE"}}},
             0,
             Cause::kSizeMismatch,
             200,
             4000,
             kBody,
             {0}},
            {"until close, more arriving later",
             Script{{{untilClose + kBody}, {"MORE", 100}}},
             0,
             Cause::kSizeMismatch,
             200,
             4000,
             kBody,
             {0}},
            {"until close, closed short",
             Script{{{untilClose + start}}},
             0,
             Cause::kShortBody,
             200,
             2500,
             start,
             {0}},
            // Under Wine a readiness wait before the receive used to swallow this reset, and
            // the body counted as complete.
            {"until close, cut by a reset",
             Script{{{untilClose + start, 0, true}}},
             0,
             Cause::kReset,
             200,
             2500,
             start,
             {0}},
            {"404",
             Script{{{Head("404 Not Found", "Content-Length: 9\r\n") + "not found"}}},
             0,
             Cause::kStatus,
             404,
             0,
             "",
             {}},
            {"503 with Retry-After seconds",
             Script{{{Head("503 Slow Down", "Retry-After: 1\r\nContent-Length: 0\r\n")}}},
             0,
             Cause::kStatus,
             503,
             0,
             "",
             {},
             1000},
            {"503 with Retry-After date",
             Script{{{Head("503 Slow Down",
                           "Date: Mon, 14 Dec 2026 17:00:00 GMT\r\n"
                           "Retry-After: Mon, 14 Dec 2026 17:00:30 GMT\r\n")}}},
             0,
             Cause::kStatus,
             503,
             0,
             "",
             {},
             30000},
            {"429 with an unreadable Retry-After",
             Script{{{Head("429 Too Many Requests", "Retry-After: soon\r\n")}}},
             0,
             Cause::kStatus,
             429,
             0,
             "",
             {}},
            {"206 to a request without a range",
             Script{
                 {{Head("206 Partial Content", "Content-Range: bytes 0-3999/4000\r\n" + kLength) +
                   kBody}}},
             0,
             Cause::kStatus,
             206,
             0,
             "",
             {}},
            {"transfer-coded other than chunked",
             Script{{{Head("200 OK", "Transfer-Encoding: gzip\r\n") + "0\r\n"}}},
             0,
             Cause::kBadFraming,
             200,
             0,
             "",
             {}},
            {"interim answer first",
             Script{{{Head("100 Continue", "") + ok + kBody}}},
             0,
             Cause::kOk,
             200,
             4000,
             kBody,
             {0}},
            {"closed before the header block ends",
             Script{{{"HTTP/1.1 200 OK\r\nContent-Le"}}},
             0,
             Cause::kShortBody,
             0,
             0,
             "",
             {}},
            {"no status line",
             Script{{{"HTTP/9 200 OK\r\n\r\n" + kBody}}},
             0,
             Cause::kBadFraming,
             0,
             0,
             "",
             {}},
            {"header block over the cap",
             Script{{{overCap + kBody}}},
             0,
             Cause::kBadFraming,
             0,
             0,
             "",
             {}},
            {"closed one byte short",
             Script{{{ok + kBody.substr(0, 3999)}}},
             0,
             Cause::kShortBody,
             200,
             3999,
             kBody.substr(0, 3999),
             {0}},
            {"silent after accepting",
             Script{{}, true, 3000},
             0,
             Cause::kStalled,
             0,
             0,
             "",
             {},
             -1,
             400},
            {"silent after the header block",
             Script{{{ok}}, true, 3000},
             0,
             Cause::kStalled,
             200,
             0,
             "",
             {0},
             -1,
             400},
            {"a file that refuses its bytes",
             Script{{{ok + kBody}}},
             0,
             Cause::kWriteFailed,
             200,
             0,
             "",
             {0},
             -1,
             kTimeoutMs,
             kFullDevice},
        },
        1);
}

// The bounds that end a transfer still moving: the rate floor, and the request's deadline in
// every phase. Each script here would complete, or stall only at the per-wait bound, without
// them.
TEST(Get, TimeBounds) {
    const std::string ok = Head("200 OK", kLength);
    const std::string start = kBody.substr(0, 1100);
    // A kibibyte at once, then nothing for 2.5 s: within the 3 s per-wait bound.
    const Script trickle{{{ok + start}, {kBody.substr(1100), 2500}}};
    // The values after nullptr are the floor, its window and the deadline. A floor of 2000 bytes
    // per second over 1000 ms asks for 2000 bytes in the first window; 1100 came, so the transfer
    // ends as stalled after about a second. The second row sets no floor and a deadline of 800 ms,
    // which falls inside the 2500 ms pause. In both, the 1100 bytes already received stay with the
    // sink.
    RunCases(
        {
            {"below the floor over its first window: stalled",
             trickle,
             0,
             Cause::kStalled,
             200,
             1100,
             start,
             {0},
             -1,
             3000,
             nullptr,
             2000,
             1000},
            {"the deadline comes mid-body",
             trickle,
             0,
             Cause::kDeadline,
             200,
             1100,
             start,
             {0},
             -1,
             3000,
             nullptr,
             0,
             0,
             800},
            {"the deadline comes before the header block",
             Script{{}, true, 3000},
             0,
             Cause::kDeadline,
             0,
             0,
             "",
             {},
             -1,
             3000,
             nullptr,
             0,
             0,
             500},
        },
        80);
}

// Progress is told while the body arrives, never going back, and never beyond the body.
TEST(Get, ProgressWhileTheBodyArrives) {
    // Stores the reports and checks on the spot what must hold for each: with no proxy given there
    // is a single route, number 0, and a fresh request's body starts at 0.
    class Heard final : public http::TransferProgress {
      public:
        void Progressed(std::size_t route, std::int64_t bodyStart, std::int64_t bytes,
                        std::int64_t ms) override {
            EXPECT_EQ(route, 0u);
            EXPECT_EQ(bodyStart, 0);
            told.push_back({bytes, ms});
        }
        std::vector<std::pair<std::int64_t, std::int64_t>> told;
    };
    LoopbackServer server(kServers.Address(85));
    ASSERT_TRUE(server.listening());
    // Four pieces of 1000 bytes, 300 ms apart, make the body last about 900 ms. That leaves room
    // for several reports at the 100 ms interval asked for below.
    server.Start(Script{{{Head("200 OK", kLength) + kBody.substr(0, 1000)},
                         {kBody.substr(1000, 1000), 300},
                         {kBody.substr(2000, 1000), 300},
                         {kBody.substr(3000), 300}}});
    http::Request request;
    request.target.host = kServers.Address(85);
    request.target.path = "/f";
    request.expectedSize = 4000;
    request.timeoutMs = kTimeoutMs;
    Heard heard;
    // The request keeps a pointer, so `heard` has to outlive the call to Get.
    request.progress = &heard;
    request.progressEveryMs = 100;
    StagedSink sink("");
    EXPECT_EQ(http::Get(request, sink).cause, Cause::kOk);
    server.Finish();
    // Without this the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(heard.told.empty());
    for (std::size_t i = 0; i < heard.told.size(); ++i) {
        // A report before the first byte would carry 0 and fail here, so reports start once some
        // of the body is in.
        EXPECT_GT(heard.told[i].first, 0);
        EXPECT_LE(heard.told[i].first, 4000);
        // No report may carry a time below the interval asked for, the first one included.
        EXPECT_GE(heard.told[i].second, 100);
        if (i > 0) {
            // Strictly greater: a report that repeats the last count, with no new bytes behind it,
            // fails as well.
            EXPECT_GT(heard.told[i].first, heard.told[i - 1].first);
        }
    }
}

// Answers to a request for the rest of an object whose first 1500 bytes are held. Taking a 206
// means that its start, the complete length and the tag all agree with what is held. A 200
// replaces everything.
TEST(Get, ResumedRequest) {
    const std::int64_t offset = 1500;
    const std::string held = kBody.substr(0, offset);
    const std::string rest = kBody.substr(offset);
    // Both ends of the range are inclusive, so 1500-3999 is 3999 - 1500 + 1 = 2500 bytes, the
    // Content-Length given with it.
    const std::string range = "Content-Range: bytes 1500-3999/4000\r\n";
    const std::string tag = "ETag: " + kTag + "\r\n";
    const std::string partial =
        Head("206 Partial Content", range + tag + "Content-Length: 2500\r\n");
    // In the rows that are refused the sink still holds the 1500 bytes and saw no Seek, so a later
    // attempt can go on from them. The 206 of a 5000-byte object continues the held bytes
    // correctly, since Body gives the same start for any size; the length in Content-Range alone
    // gives it away. Where a 200 comes instead, `bytes` is 4000, because the held start is dropped
    // and fetched again.
    RunCases(
        {
            {"206 for the rest: appended",
             Script{{{partial + rest}}},
             offset,
             Cause::kOk,
             206,
             2500,
             kBody,
             {offset}},
            {"206 until close: appended",
             Script{{{Head("206 Partial Content", range + tag) + rest}}},
             offset,
             Cause::kOk,
             206,
             2500,
             kBody,
             {offset}},
            {"206 reset again",
             Script{{{partial + rest.substr(0, 1000), 0, true}}},
             offset,
             Cause::kReset,
             206,
             1000,
             kBody.substr(0, 2500),
             {offset}},
            {"200 instead: the whole body from zero",
             Script{{{Head("200 OK", kLength + tag) + kBody}}},
             offset,
             Cause::kOk,
             200,
             4000,
             kBody,
             {0}},
            {"206 starting elsewhere",
             Script{{{Head("206 Partial Content", "Content-Range: bytes 1000-3999/4000\r\n" + tag) +
                      kBody.substr(1000)}}},
             offset,
             Cause::kRangeMismatch,
             206,
             0,
             held,
             {}},
            {"206 of another complete length",
             Script{{{Head("206 Partial Content", "Content-Range: bytes 1500-4999/5000\r\n" + tag) +
                      Body(5000).substr(offset)}}},
             offset,
             Cause::kSizeMismatch,
             206,
             0,
             held,
             {}},
            {"206 of another version",
             Script{{{Head("206 Partial Content", range + "ETag: \"obj-2\"\r\n") + rest}}},
             offset,
             Cause::kValidatorChanged,
             206,
             0,
             held,
             {}},
            {"416",
             Script{{{Head("416 Range Not Satisfiable", "Content-Range: bytes */4000\r\n")}}},
             offset,
             Cause::kStatus,
             416,
             0,
             held,
             {}},
        },
        40);
}

// The validators Get hands back are those a later If-Range could carry. A weak tag or a date that
// cannot be parsed comes back empty, and the other field is kept regardless.
TEST(Get, ValidatorsOfTheAnswer) {
    const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
    const struct {
        const char* label;
        std::string fields;
        std::string etag;
        std::string lastModified;
    } cases[] = {
        {"strong tag and date", "ETag: \"a1\"\r\nLast-Modified: " + date + "\r\n", "\"a1\"", date},
        {"weak tag left out", "ETag: W/\"a1\"\r\nLast-Modified: " + date + "\r\n", "", date},
        {"unreadable date left out", "ETag: \"a1\"\r\nLast-Modified: today\r\n", "\"a1\"", ""},
        {"none", "", "", ""},
    };
    int n = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LoopbackServer server(kServers.Address(n));
        ASSERT_TRUE(server.listening());
        // The three-byte body completes with kOk because this request pins no size; held to the
        // usual 4000 it would be refused.
        server.Start(Script{{{Head("200 OK", c.fields + "Content-Length: 3\r\n") + "abc"}}});
        http::Request request;
        request.target.host = kServers.Address(n++);
        request.target.path = "/f";
        request.timeoutMs = kTimeoutMs;
        StagedSink sink("");
        const http::Result result = http::Get(request, sink);
        server.Finish();
        EXPECT_EQ(result.cause, Cause::kOk);
        EXPECT_EQ(result.validators.etag, c.etag);
        EXPECT_EQ(result.validators.lastModified, c.lastModified);
    }
}

// Compares the whole request as the server received it, so a field added, dropped, moved or spaced
// differently fails here. A change to the request's text has to be made in this test too.
TEST(Get, ResumedRequestAsksForTheRestOfTheVersionHeld) {
    LoopbackServer server(kServers.Address(70));
    ASSERT_TRUE(server.listening());
    server.Start(Script{{{Head("416 Range Not Satisfiable", "")}}});
    http::Request request;
    request.target.host = kServers.Address(70);
    request.target.path = "/zh/tovek/tovek.exe";
    request.expectedSize = 4000;
    request.offset = 1500;
    // A date this time, the other kind of validator besides a strong tag; it must go out exactly
    // as it was given.
    request.ifRange = "Sun, 06 Nov 1994 08:49:37 GMT";
    StagedSink sink(kBody.substr(0, 1500));
    EXPECT_EQ(http::Get(request, sink).status, 416);
    // Finish returns the text the server received. The blank line at its end shows that no body
    // follows the fields.
    EXPECT_EQ(server.Finish(), "GET /zh/tovek/tovek.exe HTTP/1.1\r\nHost:" + kServers.Address(70) +
                                   "\r\nAccept:application/octet-stream\r\nConnection:close\r\n"
                                   "Range: bytes=1500-\r\nIf-Range: " +
                                   request.ifRange + "\r\n\r\n");
}

// Requests refused before any connection is made. A range needs a validator that is a strong tag
// or a date, of limited length and free of line breaks; with the line break let through, "X: y"
// would have become a field of its own. An offset equal to the expected size leaves nothing to ask
// for.
TEST(Get, RequestsThatCannotBeMadeSendNothing) {
    // A host of "*" stands for the server's address, filled in by the loop. The empty host has to
    // stay empty, as that is what its row tests.
    const struct {
        const char* label;
        std::string host;
        std::int64_t expectedSize;
        std::int64_t offset;
        std::string ifRange;
    } cases[] = {
        {"no host", "", -1, 0, ""},
        {"negative offset", "*", 4000, -1, ""},
        {"range without a validator", "*", 4000, 1500, ""},
        {"range under a weak tag", "*", 4000, 1500, "W/\"a\""},
        {"range under something else", "*", 4000, 1500, "yesterday"},
        {"range under a tag with a line break", "*", 4000, 1500, "\"a\"\r\nX: y"},
        {"range at the end", "*", 4000, 4000, kTag},
        {"validator too long", "*", 4000, 1500, "\"" + std::string(1200, 'a') + "\""},
    };
    // The one connection the server sees is the good request made after them all.
    LoopbackServer server(kServers.Address(71));
    ASSERT_TRUE(server.listening());
    server.Start(Script{{{Head("200 OK", kLength) + kBody}}});
    http::Request request;
    request.target.path = "/f";
    // One request object serves all the rows, so each turn sets every field that varies and
    // nothing from the row before carries over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        request.target.host = c.host == "*" ? kServers.Address(71) : c.host;
        request.expectedSize = c.expectedSize;
        request.offset = c.offset;
        request.ifRange = c.ifRange;
        StagedSink sink("");
        const http::Result result = http::Get(request, sink);
        EXPECT_EQ(result.cause, Cause::kRefusedInput);
        EXPECT_EQ(result.routeFailures.size(), 1u);  // the route, direct, named all the same
        // The sink is left alone too: a refused request must not cut back what an earlier attempt
        // stored.
        EXPECT_TRUE(sink.seeks.empty());
    }
    request.target.host = kServers.Address(71);
    // ifRange still holds the last row's overlong tag. With an offset of 0 it is neither checked
    // nor sent, which the search for "Range" below confirms.
    request.offset = 0;
    StagedSink sink("");
    EXPECT_EQ(http::Get(request, sink).cause, Cause::kOk);
    server.Finish();
    // Had a refused row connected, it would have used up the one scripted answer or shown up here
    // as a second request.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().front().find("Range"), std::string::npos);
}

// A chunked answer is decoded and held to the expected size as a length-delimited one is; it
// ends at its last chunk, never at the close (the server holds the connection open).
TEST(Get, ChunkedAnswers) {
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    // The length is absent on purpose: an answer with both a Content-Length and a chunked coding
    // is refused as kBadFraming, as a row below shows.
    const std::string ok = Head("200 OK", chunked + "ETag: " + kTag + "\r\n");
    const std::int64_t offset = 1500;
    const std::string rest = kBody.substr(offset);
    const std::string partial =
        Head("206 Partial Content",
             "Content-Range: bytes 1500-3999/4000\r\nETag: " + kTag + "\r\n" + chunked);
    // Half the object. One row puts it in a chunk announced as "fa0", 15 * 256 + 10 * 16 = 4000
    // bytes, so the close comes in the middle of that chunk.
    const std::string cut = kBody.substr(0, 2000);
    // Reaching 4000 bytes does not complete a chunked body: "all the data, closed before the last
    // chunk" is still kShortBody. The row in small steps joins ten one-byte chunks to the other
    // 3990 bytes in chunks of 997 (four of them and one of 2), cut into 333-byte steps, so size
    // lines fall across receives. Where framing breaks, the data decoded before it stays with the
    // sink and is counted.
    RunCases(
        {
            {"200, whole",
             Script{{{ok + Chunked(kBody, 1000)}}, true},
             0,
             Cause::kOk,
             200,
             4000,
             kBody,
             {0}},
            {"200 in small steps, one-byte chunks among them",
             InSteps(ok + Chunked(kBody.substr(0, 10), 1, false) + Chunked(kBody.substr(10), 997),
                     333, true),
             0,
             Cause::kOk,
             200,
             4000,
             kBody,
             {0}},
            {"200 with extensions and trailers",
             Script{
                 {{ok + Chunked(kBody, 3000, true, ";sig=\"a;b\"", "X-Sum: 1\r\nX-Other: 2\r\n")}},
                 true},
             0,
             Cause::kOk,
             200,
             4000,
             kBody,
             {0}},
            {"206 resumed",
             Script{{{partial + Chunked(rest, 700)}}, true},
             offset,
             Cause::kOk,
             206,
             2500,
             kBody,
             {offset}},
            {"206 cut by the close",
             Script{{{partial + Chunked(rest.substr(0, 1000), 700, false)}}},
             offset,
             Cause::kShortBody,
             206,
             1000,
             kBody.substr(0, 2500),
             {offset}},
            {"with a Content-Length",
             Script{{{Head("200 OK", chunked + kLength) + Chunked(kBody, 1000)}}},
             0,
             Cause::kBadFraming,
             200,
             0,
             "",
             {}},
            {"gzip, chunked",
             Script{
                 {{Head("200 OK", "Transfer-Encoding: gzip, chunked\r\n") + Chunked(kBody, 1000)}}},
             0,
             Cause::kBadFraming,
             200,
             0,
             "",
             {}},
            {"cut by the close mid-chunk",
             Script{{{ok + "fa0\r\n" + cut}}},
             0,
             Cause::kShortBody,
             200,
             2000,
             cut,
             {0}},
            {"all the data, closed before the last chunk",
             Script{{{ok + Chunked(kBody, 1000, false)}}},
             0,
             Cause::kShortBody,
             200,
             4000,
             kBody,
             {0}},
            {"the last chunk short of the expected size",
             Script{{{ok + Chunked(kBody.substr(0, 3999), 1000)}}, true},
             0,
             Cause::kShortBody,
             200,
             3999,
             kBody.substr(0, 3999),
             {0}},
            {"more than the expected size: cut there",
             Script{{{ok + Chunked(kBody + "MORE", 1000)}}, true},
             0,
             Cause::kSizeMismatch,
             200,
             4000,
             kBody,
             {0}},
            {"broken framing after a chunk",
             Script{{{ok + Chunked(cut, 1000, false) + "zz\r\n"}}, true},
             0,
             Cause::kBadFraming,
             200,
             2000,
             cut,
             {0}},
        },
        150);
}

// Failures before any connection, through Get and through the file form of it, which creates
// its file only once a request has gone out.
// A sink that takes only the start of the body, up to an end that may come closer while it runs
// (one range of a payload fetched in several).
class PartSink final : public http::BodySink {
  public:
    // `end` counts from the body's first byte, not from the bytes still to come. A negative
    // `endAfterFirstWrite` leaves the end where it is.
    PartSink(std::int64_t end, std::int64_t endAfterFirstWrite)
        : end_(end), later_(endAfterFirstWrite) {}
    // Takes whatever it is given and fails if that went past the end, so it also checks the
    // caller: Get must cut each piece to what Wanted allows. The end moves after the bytes are
    // appended, so the new one applies from the first write on.
    bool Write(const char* data, std::size_t len) override {
        bytes.append(data, len);
        if (later_ >= 0) {
            end_ = later_;
        }
        return static_cast<std::int64_t>(bytes.size()) <= end_;
    }
    bool End() override {
        ended = true;
        return true;
    }
    // What is still to come: with the end at 1000 and 400 bytes in, 600. Should the end move below
    // what is already held, the difference would be negative, and it is reported as 0, the value
    // that ends the transfer.
    std::int64_t Wanted() const override {
        return std::max<std::int64_t>(end_ - static_cast<std::int64_t>(bytes.size()), 0);
    }
    std::string bytes;
    bool ended = false;

  private:
    std::int64_t end_;
    std::int64_t later_;
};

// Stopping at the sink's end counts as success: the cause is kOk and End is called, though the
// server has more to send. Both framings run the same cases, since with chunks the end falls
// inside data that is still being decoded.
TEST(Get, ASinkThatWantsPartOfTheBodyEndsTheTransferThere) {
    // Large enough to need many receives, so that an end at 400000 falls well into the transfer
    // and the end can still move while it runs.
    const std::string body = Body(600000);
    const struct {
        const char* label;
        std::string answer;
        int firstAddress;
    } framings[] = {
        {"by length",
         Head("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n") + body, 130},
        {"chunked", Head("200 OK", "Transfer-Encoding: chunked\r\n") + Chunked(body, 70000), 180},
    };
    const struct {
        const char* label;
        std::int64_t end;
        std::int64_t endLater;  // the end once the first bytes are in; -1: as it was
    } cases[] = {
        {"nothing wanted", 0, -1},
        {"one byte", 1, -1},
        {"within the first bytes received", 1000, -1},
        {"well beyond them", 400000, -1},
        {"the end comes closer while it runs", 500000, 300000},
        {"all of it", 600000, -1},
    };
    for (const auto& framing : framings) {
        SCOPED_TRACE(framing.label);
        const std::string& answer = framing.answer;
        int n = framing.firstAddress;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            // n is raised before use, so the first case of a framing is served one address after
            // its firstAddress.
            LoopbackServer server(kServers.Address(++n));
            ASSERT_TRUE(server.listening());
            // In pieces, so the end falls between receives too; held open, so only the sink ends
            // it.
            Script script;
            for (std::size_t at = 0; at < answer.size(); at += 150000) {
                script.steps.push_back({answer.substr(at, 150000), 20});
            }
            script.holdOpen = true;
            // The three times are ordered on purpose: the server holds for 10 s, a single wait
            // lasts 8 s, and the check below allows 6 s. Finishing within 6 s therefore cannot be
            // owed to the close or to a time-out.
            script.holdMs = 10000;
            server.Start(script);
            http::Request request;
            request.target.host = kServers.Address(n);
            request.target.path = "/f";
            request.timeoutMs = 8000;
            PartSink sink(c.end, c.endLater);
            const auto start = std::chrono::steady_clock::now();
            const http::Result result = http::Get(request, sink);
            EXPECT_EQ(result.cause, Cause::kOk) << http::CauseName(result.cause);
            // The end that counts is the later one where the case has it: 300000 in the row that
            // starts at 500000.
            const std::int64_t end = c.endLater >= 0 ? c.endLater : c.end;
            EXPECT_EQ(sink.bytes, body.substr(0, static_cast<std::size_t>(end)));
            EXPECT_TRUE(sink.ended);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6))
                << "ended by the sink, not by the server's close nor a time-out";
            // Finish stands after the time check, so however long the server takes to wind up is
            // not counted against the transfer.
            server.Finish();
        }
    }
}

// https through a proxy: the tunnel asked for as RFC 9110 9.3.6 has it, and each answer the proxy
// may give. The TLS inside an opened tunnel is tls/'s (natively: unavailable); under Wine, what
// comes through the tunnel once the ClientHello is in (a later step, after a pause) and is no TLS
// at all is the proxy's broken tunnel, not the server's refusal.
TEST(Get, TunnelThroughAProxy) {
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    // Later, once the ClientHello has gone through.
    auto later = [](std::string bytes, bool reset = false) {
        return Step{std::move(bytes), 300, reset};
    };
    // The length is given because the second byte is zero: built from the pointer alone, the
    // string would stop after one byte.
    std::string noise("\xff\x00\x13\x37", 4);
    noise.append(600, '\x5a');
    const struct {
        const char* label;
        std::vector<Step> steps;
        bool holdOpen;
        Cause cause;  // under Wine; natively every opened tunnel is kTlsHandshake
        // The status of the proxy's own answer when that answer ended the attempt, even a 200
        // followed by stray bytes. Once a tunnel is open it is 0, since the server behind it has
        // not answered.
        int status;
    } cases[] = {
        // The tunnel is open and nobody answers the handshake: it waits out its window.
        {"tunnel opened, then silence", {{established}}, true, Cause::kTunnelBroken, 0},
        {"tunnel opened, then a plain HTTP answer",
         {{established},
          later("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")},
         false,
         Cause::kTunnelBroken,
         0},
        {"tunnel opened, then noise", {{established}, later(noise)}, true, Cause::kTunnelBroken, 0},
        {"tunnel opened, then closed", {{established}, later("")}, false, Cause::kTunnelBroken, 0},
        {"tunnel opened, then reset",
         {{established}, later("", true)},
         false,
         Cause::kTunnelBroken,
         0},
        // TLS all the same (a fatal alert): the server's refusal, as it would be direct.
        {"tunnel opened, then the server's alert",
         {{established}, later(std::string("\x15\x03\x03\x00\x02\x02\x28", 7))},
         true,
         Cause::kTlsHandshake,
         0},
        {"refused",
         {{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}},
         false,
         Cause::kTunnelRefused,
         403},
        {"its own gateway failure",
         {{"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"}},
         false,
         Cause::kTunnelRefused,
         502},
        {"credentials asked for",
         {{"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"}},
         false,
         Cause::kStatus,
         407},
        {"bytes after the answer, before any TLS",
         {{established + "HTTP/1.1 200 OK\r\n\r\n"}},
         false,
         Cause::kTunnelRefused,
         200},
        {"interim answer first",
         {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 403 No\r\n\r\n"}},
         false,
         Cause::kTunnelRefused,
         403},
        {"closed before an answer", {{""}}, false, Cause::kShortBody, 0},
    };
    int n = 120;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LoopbackServer proxy(kServers.Address(++n));
        ASSERT_TRUE(proxy.listening());
        // The 5000 ms hold is longer than the 1500 ms wait, so in the silent row the client gives
        // up before the proxy closes.
        proxy.Start(Script{c.steps, c.holdOpen, 5000});
        http::Request request;
        // This name goes out in the CONNECT line; the connection itself is made to the loopback
        // proxy set in `routes`.
        request.target.host = "dl.example";
        request.target.path = "/zh/tovek/f";
        request.target.secure = true;
        request.timeoutMs = kTimeoutMs;
        request.routes = {http::ProxyRoute{kServers.Address(n), 80}};
        StagedSink sink("");
        const http::Result result = http::Get(request, sink);
        // Compares the whole first step, so the row with extra bytes after the answer does not
        // count as opened and expects the same cause with or without TLS.
        const bool opened = c.steps.front().bytes == established;
        // Without a TLS implementation an opened tunnel fails at the handshake whatever the proxy
        // sends next, so these rows share one cause there. Rows that fail before the tunnel opens
        // keep their own.
        const Cause expected = opened && !tls::Available() ? Cause::kTlsHandshake : c.cause;
        EXPECT_EQ(result.cause, expected) << http::CauseName(result.cause) << " " << result.tls;
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(sink.seeks.empty()) << "no body is taken from a proxy's own answer";
        // The tunnel is asked for, and no request goes before it is open (through an open one,
        // the first bytes are TLS's).
        const std::string connect =
            "CONNECT dl.example:443 HTTP/1.1\r\nHost:dl.example:443\r\n\r\n";
        const std::string sent = proxy.Finish();
        // Only the start is compared, as an opened tunnel may have carried a ClientHello after it.
        // The port 443 comes from `secure`, for the request names none.
        EXPECT_EQ(sent.substr(0, connect.size()), connect);
        EXPECT_EQ(sent.find("GET "), std::string::npos);
    }
}

// Failures that come before any request has gone out, through Get and through GetToFile. The sink
// sees no Seek and the target file is not created.
TEST(Get, ConnectFailures) {
    const net::WinsockSession winsock;  // no server here starts it
    const testing_support::TempDir dir;
    const std::string target = dir.File("out.bin");
    const struct {
        const char* label;
        std::string host;
        Cause cause;
    } cases[] = {
        {"nothing listens there", kServers.Address(250), Cause::kConnectRefused},
        // A label over 63 bytes cannot be looked up, so no query leaves the machine.
        {"a name that cannot be looked up", std::string(70, 'x') + ".invalid", Cause::kNoAddress},
        {"no host", "", Cause::kRefusedInput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        http::Request request;
        request.target.host = c.host;
        request.target.path = "/f";
        request.timeoutMs = kTimeoutMs;
        StagedSink sink("");
        const http::Result result = http::Get(request, sink);
        EXPECT_EQ(result.cause, c.cause);
        // The address is reported once a connection stands. It stays empty even where the host was
        // a valid address that refused.
        EXPECT_EQ(result.address, "");
        EXPECT_TRUE(sink.seeks.empty());
        // GetToFile reports failure as 0. The rows share one target path, so a file left behind by
        // one would fail the check in those after it as well.
        EXPECT_EQ(http::GetToFile(c.host.c_str(), "/f", target.c_str(), kTimeoutMs), 0);
        EXPECT_FALSE(std::filesystem::exists(testing_support::FromUtf8(target)));
    }
}

// A deadline that progress moves on (the install's budget, in miniature: 400 ms after the last
// byte written), read at each wait: a body that keeps coming outlasts it many times over, and
// one that stops ends 400 ms after its last byte, well before the per-wait bound.
TEST(Get, AMovingDeadlineIsReadAtEachWait) {
    // Sink and deadline are one object, so each write moves the deadline with no further call. Get
    // reads At again for each wait; a deadline read once at the start would cut the steady body
    // off after 400 ms.
    class Renewed final : public http::BodySink, public http::MovingDeadline {
      public:
        bool Write(const char* data, std::size_t len) override {
            last_ = std::chrono::steady_clock::now();
            bytes.append(data, len);
            return true;
        }
        std::chrono::steady_clock::time_point At() const override {
            return last_ + std::chrono::milliseconds(400);
        }
        std::string bytes;

      private:
        // Starts at construction, so the first 400 ms also cover connecting, the header block and
        // the first piece of the body. In the steady script that piece comes after 250 ms.
        std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    };
    Script steady{{{Head("200 OK", kLength)}}};
    // Eight pieces of 500 bytes, 250 ms apart, take about 2 s. Every gap is below the 400 ms
    // allowance, while the whole is five times as long.
    for (std::size_t at = 0; at < kBody.size(); at += 500) {
        steady.steps.push_back({kBody.substr(at, 500), 250});
    }
    // After 1500 bytes comes a pause of 2500 ms. That is shorter than the 3000 ms wait set below,
    // so without the moving deadline this body would complete.
    const Script stops{
        {{Head("200 OK", kLength) + kBody.substr(0, 1500)}, {kBody.substr(1500), 2500}}};
    // The lower bounds sit a little under the nominal 2000 and 400 ms, and the upper ones leave
    // room for a slow machine. For the body that stops, 1200 ms is still well short of the 2500 ms
    // at which the rest would come.
    const struct {
        const char* label;
        Script script;
        Cause cause;
        std::size_t held;
        long long tookAtLeast, tookBelow;
    } rows[] = {
        {"a body that keeps coming for 2 s", steady, Cause::kOk, kBody.size(), 1900, 2900},
        {"a body that stops", stops, Cause::kDeadline, 1500, 350, 1200},
    };
    int n = 90;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        LoopbackServer server(kServers.Address(n));
        ASSERT_TRUE(server.listening());
        server.Start(row.script);
        http::Request request;
        request.target.host = kServers.Address(n++);
        request.target.path = "/f";
        request.expectedSize = static_cast<std::int64_t>(kBody.size());
        request.timeoutMs = 3000;
        Renewed sink;
        // Points at the sink's deadline half, so the sink must live until Get returns.
        request.until = &sink;
        const auto start = std::chrono::steady_clock::now();
        const http::Result result = http::Get(request, sink);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        // Called after `took` is measured, so the time the server needs to finish its script does
        // not count.
        server.Finish();
        EXPECT_EQ(result.cause, row.cause);
        EXPECT_EQ(sink.bytes, kBody.substr(0, row.held));
        EXPECT_GE(took, row.tookAtLeast);
        EXPECT_LT(took, row.tookBelow);
    }
}

}  // namespace
