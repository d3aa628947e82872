#include "download/install_job.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "download/sha256.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace {

using testing_support::LoopbackServer;
using testing_support::ReadFile;
using testing_support::Response200;
using testing_support::Script;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr RetryPolicy kQuickRetry{2, 20};
const std::array<const wchar_t*, 3> kNames = {L"tovek.exe", L"vcruntime140.dll",
                                              L"VMProtectSDK64.dll"};

std::string Body(std::size_t size, char seed) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed)) & 0xFF);
    }
    return body;
}

Sha256Digest DigestOf(const std::string& bytes) {
    TempDir dir;
    const auto path = dir.path() / "blob";
    WriteFile(path, bytes);
    return Sha256OfFile(path.wstring()).value();
}

struct Case {
    const char* label;
    std::array<std::string, 3> served;    // bodies the server sends ("" = 404)
    std::array<std::string, 3> expected;  // bodies whose digests the installer expects
    bool installed;
};

class InstallJob : public ::testing::Test {
protected:
    // Runs InstallPayloads against a server on `address` that answers the three requests.
    bool Run(const std::string& address, const Case& c) {
        std::vector<PayloadFile> files;
        for (std::size_t i = 0; i < 3; ++i) {
            files.push_back({kNames[i], DigestOf(c.expected[i])});
        }
        std::vector<Script> scripts;
        for (const std::string& body : c.served) {
            scripts.push_back(Script{{{body.empty() ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"
                                                    : Response200("", body)}}});
        }
        LoopbackServer server(address);
        EXPECT_TRUE(server.listening());
        server.Start(std::move(scripts));
        const std::wstring base = L"http://" + std::wstring(address.begin(), address.end()) + L"/zh/tovek/";
        const bool result = InstallPayloads(dir_.path().wstring(), base, files, kQuickRetry);
        requests_ = server.Finish();
        return result;
    }
    std::vector<std::wstring> Listing() const {
        std::vector<std::wstring> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            names.push_back(entry.path().filename().wstring());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_;
    std::string requests_;
};

TEST_F(InstallJob, DecidesOnSizeAndDigestAndPublishesAllOrNothing) {
    const std::string a = Body(1025, 1), b = Body(1025, 2), c = Body(3000, 3);
    const std::string small = Body(1024, 4);
    const std::vector<Case> cases = {
        {"all good, 1025 bytes count", {a, b, c}, {a, b, c}, true},
        {"1024 bytes never count, even with their digest", {a, small, c}, {a, small, c}, false},
        {"a wrong digest", {a, b, c + "x"}, {a, b, c}, false},
        {"the first fails, the others are still fetched", {"", b, c}, {a, b, c}, false},
    };
    int address = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        // An earlier install in the folder.
        for (const wchar_t* name : kNames) {
            WriteFile(dir_.path() / name, "earlier");
        }
        EXPECT_EQ(Run("127.45.0." + std::to_string(address++), k), k.installed);
        for (const char* request : {"GET /zh/tovek/tovek.exe HTTP/1.1", "GET /zh/tovek/vcruntime140.dll",
                                    "GET /zh/tovek/VMProtectSDK64.dll"}) {
            EXPECT_NE(requests_.find(request), std::string::npos) << request;
        }
        // Only the three names: no staged or backup file is left either way.
        EXPECT_EQ(Listing(), (std::vector<std::wstring>{L"VMProtectSDK64.dll", L"tovek.exe",
                                                        L"vcruntime140.dll"}));
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(ReadFile(dir_.path() / kNames[i]), k.installed ? k.served[i] : "earlier");
        }
    }
}

TEST_F(InstallJob, FolderThatCannotTakeFilesInstallsNothing) {
    const std::string a = Body(2000, 5);
    std::filesystem::remove_all(dir_.path());
    WriteFile(dir_.path(), "a file where the folder should be");
    EXPECT_FALSE(Run("127.45.0.20", {"file as folder", {a, a, a}, {a, a, a}, false}));
    EXPECT_EQ(ReadFile(dir_.path()), "a file where the folder should be");
}

}  // namespace
