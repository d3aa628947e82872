#include "http/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace {

using testing_support::LoopbackBlock;
using testing_support::LoopbackServer;
using testing_support::ReadFile;
using testing_support::Response200;
using testing_support::Script;
using testing_support::Step;
using testing_support::TempDir;

// Each test serves on its own address of this block.
constexpr LoopbackBlock kServers{testing_support::kPortableRange, 0};

constexpr int kShortTimeoutMs = 1500;

// A body with every byte value, CR LF pairs and an empty line inside.
std::string BinaryBody(std::size_t size) {
    std::string body = "line\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n";
    body.push_back('\0');
    for (std::size_t i = 0; body.size() < size; ++i) {
        body.push_back(static_cast<char>((i * 131 + i / 7) & 0xFF));
    }
    body.resize(size);
    return body;
}

// Cuts `bytes` into steps of `size` bytes (the last may be shorter).
std::vector<Step> Pieces(const std::string& bytes, std::size_t size, int delayMs = 0) {
    std::vector<Step> steps;
    for (std::size_t at = 0; at < bytes.size(); at += size) {
        steps.push_back({bytes.substr(at, size), delayMs});
    }
    return steps;
}

class HttpClient : public ::testing::Test {
  protected:
    // Serves `script` on kServers.Address(n) and fetches /f into the temp folder.
    std::int32_t Fetch(int n, Script script, int timeoutMs = kShortTimeoutMs,
                       const std::string& path = "/f") {
        LoopbackServer server(kServers.Address(n));
        EXPECT_TRUE(server.listening()) << kServers.Address(n);
        server.Start(std::move(script));
        const std::int32_t result =
            http::GetToFile(kServers.Address(n).c_str(), path.c_str(), target_.c_str(), timeoutMs);
        request_ = server.Finish();
        accepted_ = server.accepted();
        return result;
    }
    std::string Written() const { return ReadFile(testing_support::FromUtf8(target_)); }

    TempDir dir_;
    std::string target_ = dir_.File("out.bin");
    std::string request_;
    bool accepted_ = false;
};

TEST_F(HttpClient, SendsExactlyTheRequest) {
    Fetch(1, Script{{{Response200("", "x")}}}, kShortTimeoutMs, "/zh/tovek/tovek.exe");
    EXPECT_EQ(request_, "GET /zh/tovek/tovek.exe HTTP/1.1\r\nHost:" + kServers.Address(1) +
                            "\r\nAccept:application/octet-stream\r\nConnection:close\r\n\r\n");
}

TEST_F(HttpClient, BinaryBodyIsByteExactHoweverItIsSplit) {
    const std::string body = BinaryBody(5000);
    const std::string response = Response200("Server: t\r\n", body);
    const std::string head = response.substr(0, response.size() - body.size());
    struct Case {
        const char* label;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"one block", {{response}}},
        {"header ends exactly at a block end",
         {{head}, {body.substr(0, 10), 20}, {body.substr(10), 20}}},
        {"split between CR and LF", {{response.substr(0, 15)}, {response.substr(15), 20}}},
        {"small pieces", Pieces(response, 97)},
    };
    int n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Fetch(n++, Script{c.steps}), 5000);
        EXPECT_EQ(Written(), body);
    }
}

TEST_F(HttpClient, HeaderBlockLongerThanOneKibibyteSplitMidLine) {
    const std::string body = BinaryBody(3000);
    const std::string response = Response200("X-Pad: " + std::string(2500, 'p') + "\r\n", body);
    EXPECT_EQ(Fetch(20, Script{Pieces(response, 700, 5)}), 3000);
    EXPECT_EQ(Written(), body);
}

TEST_F(HttpClient, OnlyStatus200Counts) {
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", 0},
        {"HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\noops", 0},
        {"HTTP/1.1 301 Moved\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ngood", 4},
    };
    int n = 30;
    for (const auto& [response, expected] : cases) {
        SCOPED_TRACE(response.substr(0, 20));
        EXPECT_EQ(Fetch(n++, Script{{{response}}}), expected);
        EXPECT_EQ(Written().size(), static_cast<std::size_t>(expected)) << "no error page is kept";
    }
}

TEST_F(HttpClient, WritesExactlyContentLengthAndDoesNotWaitForClose) {
    // More than announced, and the connection stays open: the client stops at 5000.
    const std::string body = BinaryBody(5000);
    Script script{{{Response200("", body) + "EXTRA BYTES"}}, /*holdOpen=*/true};
    EXPECT_EQ(Fetch(40, script, /*timeoutMs=*/8000), 5000);
    EXPECT_EQ(Written(), body);
}

TEST_F(HttpClient, ContentLengthValues) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {ok + "content-LENGTH:  4\r\n\r\nabcd", 4},
        {ok + "Content-Length: 0\r\n\r\n", 0},
        {ok + "Content-Length: -4\r\n\r\nabcd", 0},
        {ok + "Content-Length: 4x\r\n\r\nabcd", 0},
        {ok + "Content-Length: 4 \r\n\r\nabcd", 0},
        {ok + "Content-Length: 2147483648\r\n\r\nabcd", 0},
        // A blank before the colon: not the header, so the body runs until close.
        {ok + "Content-Length : 2\r\n\r\nabcd", 4},
    };
    int n = 50;
    for (const auto& [response, expected] : cases) {
        SCOPED_TRACE(response.substr(ok.size(), 25));
        EXPECT_EQ(Fetch(n++, Script{{{response}}}), expected);
    }
}

TEST_F(HttpClient, WithoutContentLengthTheBodyRunsUntilClose) {
    const std::string body = BinaryBody(300000);
    const std::string response = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    EXPECT_EQ(Fetch(60, Script{Pieces(response, 65536, 2)}), 300000);
    EXPECT_EQ(Written(), body);
}

TEST_F(HttpClient, ChunkedBodyIsWrittenWithoutItsFraming) {
    const std::string response =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n";
    EXPECT_EQ(Fetch(61, Script{{{response}}}), 4);
    EXPECT_EQ(Written(), "abcd");
}

TEST_F(HttpClient, AnyOtherTransferEncodingGivesZeroAndWritesNoFraming) {
    const std::string response =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n";
    EXPECT_EQ(Fetch(67, Script{{{response}}}), 0);
    EXPECT_EQ(Written(), "");
}

TEST_F(HttpClient, ReplacesAnExistingFile) {
    testing_support::WriteFile(testing_support::FromUtf8(target_), std::string(9000, 'o'));
    EXPECT_EQ(Fetch(62, Script{{{Response200("", "new")}}}), 3);
    EXPECT_EQ(Written(), "new");
}

TEST_F(HttpClient, FileThatCannotBeOpenedGivesZeroAfterTheRequest) {
    target_ = dir_.File("missing-folder/out.bin");
    EXPECT_EQ(Fetch(63, Script{{{Response200("", "abcd")}}}), 0);
    EXPECT_TRUE(accepted_);
}

// A sink that can be told to refuse at each of its three steps.
class ScriptedSink final : public http::BodySink {
  public:
    enum class Refuse { kNothing, kBegin, kWrite, kEnd };
    explicit ScriptedSink(Refuse refuse) : refuse_(refuse) {}
    bool Begin() override {
        began = true;
        return refuse_ != Refuse::kBegin;
    }
    bool Write(const char* data, std::size_t len) override {
        bytes.append(data, len);
        return refuse_ != Refuse::kWrite;
    }
    bool End() override {
        ended = true;
        return refuse_ != Refuse::kEnd;
    }
    bool began = false, ended = false;
    std::string bytes;

  private:
    Refuse refuse_;
};

TEST_F(HttpClient, SinkDecidesAtEachStep) {
    using Refuse = ScriptedSink::Refuse;
    const std::string body = BinaryBody(300000);
    const struct {
        const char* label;
        Refuse refuse;
        std::int32_t result;
        bool ended;
    } cases[] = {
        {"accepts everything", Refuse::kNothing, 300000, true},
        {"cannot begin, after the request", Refuse::kBegin, 0, false},
        {"refuses a write", Refuse::kWrite, 0, false},
        {"fails at the end", Refuse::kEnd, 0, true},
    };
    int n = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LoopbackServer server(kServers.Address(n));
        ASSERT_TRUE(server.listening());
        server.Start(Script{{{Response200("", body)}}});
        ScriptedSink sink(c.refuse);
        EXPECT_EQ(http::GetToSink(kServers.Address(n).c_str(), "/f", sink, kShortTimeoutMs),
                  c.result);
        server.Finish();
        EXPECT_TRUE(server.accepted());
        EXPECT_TRUE(sink.began);
        EXPECT_EQ(sink.ended, c.ended);
        if (c.result > 0) {
            EXPECT_EQ(sink.bytes, body);
        }
        ++n;
    }
}

TEST_F(HttpClient, RequestThatDoesNotFitIsRefusedBeforeAnyTraffic) {
    // Host and path may take 948 bytes together.
    const std::string host = kServers.Address(65);
    std::string fits(948 - host.size(), 'a');
    fits.front() = '/';
    EXPECT_EQ(Fetch(65, Script{{{Response200("", "abcd")}}}, kShortTimeoutMs, fits), 4);
    EXPECT_EQ(request_.size(), 1023u);

    const std::string tooLong = fits + "a";
    EXPECT_EQ(Fetch(66, Script{{{Response200("", "abcd")}}}, kShortTimeoutMs, tooLong), 0);
    EXPECT_FALSE(accepted_);
}

// A server that keeps every single wait short but moves almost nothing must not hold the
// client: fewer than 1024 bytes in any window of the time-out end the transfer.
TEST_F(HttpClient, TricklingServerEndsWithinTheWindow) {
    constexpr int kWindowMs = 600;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    // Each byte comes well inside the per-wait bound; without the window both take 4 s or
    // more, and the first one succeeds.
    Script body{{{head}}, true, 3000};
    for (const Step& step : Pieces("0123456789", 1, 400)) {
        body.steps.push_back(step);
    }
    const Script header{Pieces(head + "0123456789", 1, 100), true, 3000};
    // Fast enough for the stall bound (1100 bytes every 300 ms), but the 8 KiB header block
    // takes over 2 s: only the header's own deadline ends it.
    const std::string padded = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(8 * 1024, 'p') +
                               "\r\nContent-Length: 10\r\n\r\n0123456789";
    const Script steadyHeader{Pieces(padded, 1100, 300), true, 3000};
    const struct {
        const char* label;
        Script script;
    } cases[] = {
        {"body one byte per 400 ms", body},
        {"header block one byte per 100 ms", header},
        {"header block steady but not done within the window", steadyHeader},
    };
    int n = 90;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(Fetch(n++, c.script, kWindowMs), 0);
        // Ended by the window, not by the server running out of bytes.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(3000));
    }
}

TEST_F(HttpClient, SlowButSteadyTransferIsNotAStall) {
    // 2 KiB every 150 ms against a 600 ms window: slow, never stalled.
    const std::string body = BinaryBody(20 * 2048);
    std::vector<Step> steps = Pieces(body, 2048, 150);
    steps.insert(
        steps.begin(),
        Step{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"});
    EXPECT_EQ(Fetch(93, Script{steps}, 600), static_cast<std::int32_t>(body.size()));
    EXPECT_EQ(Written(), body);
}

}  // namespace
