#include "download/fetch.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "win32/path_text.h"

namespace {

using testing_support::LoopbackBlock;
using testing_support::LoopbackServer;
using testing_support::ReadFile;
using testing_support::Response200;
using testing_support::Script;
using testing_support::TempDir;

// One address of this block per server (127.44.x.y: the download tests').
constexpr LoopbackBlock kServers{44, 1};

std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

std::string Body(std::size_t size) {
    std::string body;
    for (std::size_t i = 0; i < size; ++i) {
        body.push_back(static_cast<char>((i * 151 + i / 5) & 0xFF));
    }
    return body;
}

TEST(WideToNarrow, ConvertsUpToTheFirstNul) {
    EXPECT_EQ(WideToNarrow(L""), "");
    EXPECT_EQ(WideToNarrow(L"127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(WideToNarrow(L"/zh/tovek/VMProtectSDK64.dll"), "/zh/tovek/VMProtectSDK64.dll");
    EXPECT_EQ(WideToNarrow(std::wstring(L"ab\0cd", 5)), "ab");
    // Characters the code page lacks are replaced, not a reason to fail.
    EXPECT_FALSE(WideToNarrow(L"安装").empty());
}

TEST(WideToNarrow, UsesTheOemCodePageNotTheAnsiOne) {
    if (GetOEMCP() != 437) {
        GTEST_SKIP() << "needs OEM code page 437, have " << GetOEMCP();
    }
    EXPECT_EQ(WideToNarrow(L"José"), "Jos\x82");  // 0xE9 in the ANSI page 1252
}

class FetchFileTest : public ::testing::Test {
  protected:
    TempDir dir_;
    std::wstring folder_ = dir_.path().wstring();
};

TEST_F(FetchFileTest, UrlsOfAnotherFormMakeNoRequestButFillTheLocalPath) {
    // One server that serves a single connection: the final, well-formed fetch must be the
    // one it sees, so none of the others reached it.
    LoopbackServer server(kServers.Address(1));
    ASSERT_TRUE(server.listening());
    server.Start(Script{{{Response200("", Body(2000))}}});
    const std::wstring host = Wide(kServers.Address(1));
    const std::wstring noRequest[] = {
        L"https://" + host + L"/zh/tovek/a.bin",
        L"HTTP://" + host + L"/zh/tovek/a.bin",
        L"Http://" + host + L"/zh/tovek/a.bin",
        L"http://" + host,  // no slash after the host
        L"http:/" + host + L"/zh/tovek/a.bin",
        host + L"/zh/tovek/a.bin",
        L"",
    };
    for (const std::wstring& url : noRequest) {
        SCOPED_TRACE(testing::PrintToString(url));
        std::wstring local = L"stale";
        EXPECT_EQ(FetchFile(L"a.bin", url, folder_, local), 0);
        EXPECT_EQ(local, folder_ + L"\\a.bin");
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / L"a.bin")) << "no file is created";
    }

    std::wstring local;
    EXPECT_EQ(FetchFile(L"b.bin", L"http://" + host + L"/zh/tovek/b.bin", folder_, local), 2000);
    // The host stops at the first slash; the path keeps it.
    const std::string expected =
        "GET /zh/tovek/b.bin HTTP/1.1\r\nHost:" + kServers.Address(1) + "\r\n";
    EXPECT_EQ(server.Finish().substr(0, expected.size()), expected);
}

TEST_F(FetchFileTest, WritesByteExactIntoFoldersOutsideTheOemCodePage) {
    const std::string body = Body(70000);
    const std::wstring subfolders[] = {L"安装", L"José", L"安装 José\\子目录", L"岚朔\\"};
    int n = 10;
    for (const std::wstring& sub : subfolders) {
        SCOPED_TRACE(testing::PrintToString(sub));
        const std::wstring folder = folder_ + L"\\" + sub;
        std::filesystem::create_directories(folder);
        LoopbackServer server(kServers.Address(n));
        ASSERT_TRUE(server.listening());
        server.Start(Script{{{Response200("", body)}}});
        const std::wstring url = L"http://" + Wide(kServers.Address(n)) + L"/zh/tovek/tovek.exe";
        std::wstring local;
        EXPECT_EQ(FetchFile(L"tovek.exe", url, folder, local), 70000);
        EXPECT_EQ(local, JoinPath(folder, L"tovek.exe"));
        EXPECT_EQ(ReadFile(local), body);
        server.Finish();
        ++n;
    }
}

TEST_F(FetchFileTest, TransferFailureGivesZeroWithThePathFilled) {
    // Nothing listens on this address: the connect is refused.
    std::wstring local;
    EXPECT_EQ(FetchFile(L"c.bin", L"http://" + Wide(kServers.Address(20)) + L"/zh/tovek/c.bin",
                        folder_, local),
              0);
    EXPECT_EQ(local, folder_ + L"\\c.bin");
}

}  // namespace
