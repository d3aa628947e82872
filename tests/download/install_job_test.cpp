#include "download/install_job.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache_name.h"
#include "commit/commit_testing.h"
#include "download/install_log.h"
#include "staging/sha256.h"
#include "staging/staged_file.h"
#include "support/links.h"
#include "support/payload_server.h"
#include "support/temp_dir.h"
#include "transfer/run_end.h"

namespace {

using testing_support::Ok200;
using testing_support::PayloadServer;
using testing_support::ReadFile;
using testing_support::Reply;
using testing_support::Seen;
using testing_support::Status;
using testing_support::TempDir;
using testing_support::WriteFile;

// One attempt per payload and short sharing retries: these cases are about what is decided and
// published, not about the network (payload_fetch_test and the e2e faults cover retries).
InstallSettings QuickSettings() {
    InstallSettings settings;
    settings.moves = {2, 20};
    settings.transfers.maxAttempts = 1;
    settings.timeoutMs = 5000;
    return settings;
}
const std::array<const wchar_t*, 3> kNames = {L"tovek.exe", L"vcruntime140.dll",
                                              L"VMProtectSDK64.dll"};

std::string Body(std::size_t size, char seed) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed)) & 0xFF);
    }
    return body;
}

staging::Sha256Digest DigestOf(const std::string& bytes) {
    TempDir dir;
    const auto path = dir.path() / "blob";
    WriteFile(path, bytes);
    return staging::Sha256OfFile(path.wstring()).value();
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
    bool Run(const std::string& address, const Case& c) { return Run(address, c, dir_.path()); }
    bool Run(const std::string& address, const Case& c, const std::filesystem::path& folder,
             InstallLog* log = nullptr) {
        std::vector<PayloadFile> files;
        for (std::size_t i = 0; i < 3; ++i) {
            files.push_back({kNames[i], DigestOf(c.expected[i]),
                             static_cast<std::int64_t>(c.expected[i].size())});
        }
        PayloadServer server(address);
        EXPECT_TRUE(server.listening());
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string& body = c.served[i];
            const std::string path = "/zh/tovek/" + std::filesystem::path(kNames[i]).string();
            server.Set(path, {{body.empty() ? Status("404 Not Found") : Ok200(body)}});
        }
        server.Start();
        const std::wstring base =
            L"http://" + std::wstring(address.begin(), address.end()) + L"/zh/tovek/";
        InstallSettings settings = QuickSettings();
        settings.log = log;
        const bool result = InstallPayloads(folder.wstring(), base, files, settings);
        server.Stop();
        seen_ = server.seen();
        return result;
    }
    // The same against an address where nothing listens.
    bool RunWithoutServer(const std::string& address, const Case& c,
                          const std::filesystem::path& folder, InstallLog* log = nullptr) {
        std::vector<PayloadFile> files;
        for (std::size_t i = 0; i < 3; ++i) {
            files.push_back({kNames[i], DigestOf(c.expected[i]),
                             static_cast<std::int64_t>(c.expected[i].size())});
        }
        const std::wstring base =
            L"http://" + std::wstring(address.begin(), address.end()) + L"/zh/tovek/";
        InstallSettings settings = QuickSettings();
        settings.log = log;
        return InstallPayloads(folder.wstring(), base, files, settings);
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
    std::vector<Seen> seen_;
};

TEST_F(InstallJob, DecidesOnSizeAndDigestAndPublishesAllOrNothing) {
    const std::string a = Body(1025, 1), b = Body(1025, 2), c = Body(3000, 3);
    const std::string small = Body(1024, 4);
    std::string wrong = c;
    wrong[100] ^= 1;
    const std::vector<Case> cases = {
        {"all good, 1025 bytes count", {a, b, c}, {a, b, c}, true},
        {"1024 bytes never count, even with their digest", {a, small, c}, {a, small, c}, false},
        {"a wrong digest", {a, b, wrong}, {a, b, c}, false},
        {"another size", {a, b + "x", c}, {a, b, c}, false},
        {"one missing", {"", b, c}, {a, b, c}, false},
    };
    int address = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        // An earlier install in the folder.
        for (const wchar_t* name : kNames) {
            WriteFile(dir_.path() / name, "earlier");
        }
        EXPECT_EQ(Run("127.45.0." + std::to_string(address++), k), k.installed);
        if (k.installed) {
            // All three at once, each asked for once.
            ASSERT_EQ(seen_.size(), 3u);
            std::set<std::string> paths;
            for (const Seen& r : seen_) {
                paths.insert(r.path);
            }
            EXPECT_EQ(paths.size(), 3u);
        }
        // Only the three names: no staged or backup file is left either way.
        EXPECT_EQ(Listing(), (std::vector<std::wstring>{L"VMProtectSDK64.dll", L"tovek.exe",
                                                        L"vcruntime140.dll"}));
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(ReadFile(dir_.path() / kNames[i]), k.installed ? k.served[i] : "earlier");
        }
    }
}

// What the folder holds, with each file's bytes (or "<dir>") and whether it is read-only.
using Snapshot = std::map<std::wstring, std::pair<std::string, bool>>;

Snapshot Snap(const std::filesystem::path& folder) {
    Snapshot entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        const DWORD attributes = GetFileAttributesW(e.path().c_str());
        entries[std::filesystem::relative(e.path(), folder).wstring()] = {
            e.is_directory() ? "<dir>" : ReadFile(e.path()),
            (attributes & FILE_ATTRIBUTE_READONLY) != 0};
    }
    return entries;
}

void PutReadOnly(const std::filesystem::path& p, const std::string& bytes) {
    WriteFile(p, bytes);
    SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY);
}

void PutFolder(const std::filesystem::path& p) {
    std::filesystem::create_directories(p);
    WriteFile(p / L"keep.txt", "the user's, inside a folder");
}

struct Untidy {
    const char* label;
    void (*fill)(const std::filesystem::path& folder);
    bool installable;  // whether any install into it can succeed
};

// The user's files under the names our staging and backup files take first (this process's
// tag), under the suffixes earlier versions used, as plain files, read-only files and folders;
// a read-only payload; a folder under a payload name.
const Untidy kUntidy[] = {
    {"the user's files under our names",
     [](const std::filesystem::path& f) {
         for (const wchar_t* name : kNames) {
             WriteFile(f / ours::StagingName(name, 0), "user file");
             PutReadOnly(f / ours::BackupName(name, 0), "read-only user file");
             PutFolder(f / ours::StagingName(name, 1));
             PutFolder(f / ours::BackupName(name, 1));
         }
         WriteFile(f / L"tovek.exe.old", "user's .old");
         WriteFile(f / L"vcruntime140.dll.part", "user's .part");
         PutReadOnly(f / L"VMProtectSDK64.dll.part", "user's read-only .part");
         PutFolder(f / L"tovek.exe.part");
         WriteFile(f / L"tovek.exe", "earlier tovek.exe");
     },
     true},
    {"a read-only payload",
     [](const std::filesystem::path& f) {
         PutReadOnly(f / L"tovek.exe", "earlier read-only tovek.exe");
         WriteFile(f / L"vcruntime140.dll", "earlier vcruntime140.dll");
         WriteFile(f / L"notes.txt", "the user's notes");
     },
     true},
    {"a folder under a payload name",
     [](const std::filesystem::path& f) {
         WriteFile(f / L"tovek.exe", "earlier tovek.exe");
         PutFolder(f / L"VMProtectSDK64.dll");
     },
     false},
};

TEST_F(InstallJob, NothingOfTheUsersIsTouchedAndNothingOfOursIsLeft) {
    const std::string a = Body(5000, 6), b = Body(5001, 7), c = Body(5002, 8);
    const Case good{"", {a, b, c}, {a, b, c}, true};
    std::string wrong = b;
    wrong[7] ^= 1;
    const Case badDigest{"", {a, wrong, c}, {a, b, c}, false};
    const struct {
        const char* label;
        const Case* served;  // null: nothing listens
    } servers[] = {{"good server", &good}, {"bad digest", &badDigest}, {"dead server", nullptr}};

    int n = 0;
    for (const Untidy& untidy : kUntidy) {
        for (const auto& server : servers) {
            SCOPED_TRACE(std::string(untidy.label) + ", " + server.label);
            const std::filesystem::path folder = dir_.path() / ("case " + std::to_string(++n));
            std::filesystem::create_directories(folder);
            untidy.fill(folder);
            const Snapshot before = Snap(folder);

            const std::string at = "127.45.1." + std::to_string(2 * n);
            const bool installed = server.served != nullptr ? Run(at, *server.served, folder)
                                                            : RunWithoutServer(at, good, folder);
            EXPECT_EQ(installed, server.served == &good && untidy.installable);

            // Every entry that is not a payload is exactly as it was, the payloads are either
            // all new or all as before, and nothing else is there.
            Snapshot expected = before;
            const auto withNewPayloads = [&](Snapshot snapshot) {
                for (std::size_t i = 0; i < 3; ++i) {
                    snapshot[kNames[i]] = {good.served[i], false};
                }
                return snapshot;
            };
            if (installed) {
                expected = withNewPayloads(before);
            }
            EXPECT_EQ(Snap(folder), expected);

            // Nothing is left in a state that stops the next install.
            EXPECT_EQ(Run("127.45.1." + std::to_string(2 * n + 1), good, folder),
                      untidy.installable);
            EXPECT_EQ(Snap(folder), untidy.installable ? withNewPayloads(before) : before);
        }
    }
}

TEST_F(InstallJob, AFailedCommitSaysInTheLogWhichStepOnWhichFile) {
    const std::string a = Body(2000, 9);
    WriteFile(dir_.path() / L"tovek.exe", "earlier tovek.exe");
    PutFolder(dir_.path() / L"VMProtectSDK64.dll");
    TempDir logDir;
    const std::filesystem::path logPath = logDir.path() / L"install.log";
    {
        InstallLog log(logPath.wstring());
        ASSERT_TRUE(log.open());
        EXPECT_FALSE(Run("127.45.0.22",
                         {"a folder under a payload name", {a, a, a}, {a, a, a}, false},
                         dir_.path(), &log));
    }
    const std::string text = ReadFile(logPath);
    EXPECT_NE(text.find("commit failed step=open-earlier file=\"VMProtectSDK64.dll\" error=0: the "
                        "folder is as it was\r\n"),
              std::string::npos)
        << text;
}

TEST_F(InstallJob, AJournalAnotherAccountPlantedIsLeftAloneAndSaidSo) {
    // Another account's journal of a long-ended commit names the user's own tovek.exe as its
    // new file: an undo would delete it, and put the planted program in its place when there
    // is one. The install then fails (nothing listens), so whatever the recovery did stays.
    constexpr DWORD kDeadPid = 0x7777;
    const struct {
        const char* label;
        const char* program;  // the planter's own, under the backup name; null: none
    } plants[] = {
        {"a journal and a program to put back", "the other account's program"},
        {"a journal alone", nullptr},
    };
    int n = 0;
    for (const auto& plant : plants) {
        SCOPED_TRACE(plant.label);
        const std::filesystem::path folder = dir_.path() / ("planted " + std::to_string(++n));
        std::filesystem::create_directories(folder);
        WriteFile(folder / L"tovek.exe", "the user's tovek.exe");
        WriteFile(folder / L"vcruntime140.dll", "the user's vcruntime140.dll");
        const std::vector<std::wstring> planted =
            testing_support::PlantJournal(folder.wstring(), L"tovek.exe", kDeadPid, plant.program);
        ASSERT_FALSE(planted.empty());
        for (const std::wstring& name : planted) {
            if (!testing_support::GiveToAnotherAccount(folder / name)) {
                GTEST_SKIP() << "no file can be given to another account here";
            }
        }
        const Snapshot before = Snap(folder);

        TempDir logDir;
        const std::filesystem::path logPath = logDir.path() / L"install.log";
        {
            InstallLog log(logPath.wstring());
            ASSERT_TRUE(log.open());
            const std::string a = Body(2000, 10);
            EXPECT_FALSE(
                RunWithoutServer("127.45.0.23", {"", {a, a, a}, {a, a, a}, false}, folder, &log));
        }
        EXPECT_EQ(Snap(folder), before);

        // The journal found and why it was left alone; nothing taken out, put back or deleted.
        const std::string text = ReadFile(logPath);
        std::vector<std::string> recovery;
        for (std::size_t at = text.find(" recovery "); at != std::string::npos;
             at = text.find(" recovery ", at + 1)) {
            recovery.push_back(text.substr(at + 1, text.find("\r\n", at) - at - 1));
        }
        ASSERT_EQ(recovery.size(), 2u) << text;
        EXPECT_EQ(recovery[0], "recovery journal \"tovek.exe.7777-0.commit\" pid=30583 undecided");
        EXPECT_TRUE(recovery[1].starts_with(
            "recovery left-alone \"tovek.exe.7777-0.commit\" reason=not-ours "
            "owner=S-1-"))
            << recovery[1];
    }
}

TEST_F(InstallJob, PayloadsDownloadAtOnceAndOneLostStopsTheOthers) {
    const std::string a = Body(300000, 1), b = Body(300001, 2), c = Body(300002, 3);
    std::vector<PayloadFile> files;
    const std::string bodies[] = {a, b, c};
    for (std::size_t i = 0; i < 3; ++i) {
        files.push_back(
            {kNames[i], DigestOf(bodies[i]), static_cast<std::int64_t>(bodies[i].size())});
    }
    const auto path = [](std::size_t i) {
        return "/zh/tovek/" + std::filesystem::path(kNames[i]).string();
    };
    {
        // Each answer starts late: only transfers under way together overlap.
        PayloadServer server("127.45.2.1");
        ASSERT_TRUE(server.listening());
        for (std::size_t i = 0; i < 3; ++i) {
            server.Set(path(i), {{Ok200(bodies[i]), 400}});
        }
        server.Start();
        EXPECT_TRUE(InstallPayloads(dir_.path().wstring(), L"http://127.45.2.1/zh/tovek/", files,
                                    QuickSettings()));
        server.Stop();
        const std::vector<Seen> seen = server.seen();
        ASSERT_EQ(seen.size(), 3u);
        const auto lastStart = std::max({seen[0].start, seen[1].start, seen[2].start});
        const auto firstEnd = std::min({seen[0].end, seen[1].end, seen[2].end});
        EXPECT_LT(lastStart, firstEnd) << "the three transfers did not overlap";
    }
    {
        // Two would stall for a minute; the third is lost for good (404): the install gives up
        // at once rather than after the stall, and leaves the earlier files as they were.
        for (const wchar_t* name : kNames) {
            WriteFile(dir_.path() / name, "earlier");
        }
        PayloadServer server("127.45.2.2");
        ASSERT_TRUE(server.listening());
        for (std::size_t i = 0; i < 2; ++i) {
            Reply stall{Ok200(bodies[i])};
            stall.cutAt = stall.bytes.size() / 2;
            stall.holdMs = 60000;
            server.Set(path(i), {stall});
        }
        server.Set(path(2), {{Status("404 Not Found"), 300}});
        server.Start();
        TempDir logDir;
        const std::filesystem::path logPath = logDir.path() / L"install.log";
        InstallLog log(logPath.wstring());
        ASSERT_TRUE(log.open());
        InstallSettings settings = QuickSettings();
        settings.timeoutMs = 60000;
        settings.log = &log;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(InstallPayloads(dir_.path().wstring(), L"http://127.45.2.2/zh/tovek/", files,
                                     settings));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        server.Stop();
        // The log says which payload stopped the others, and each of them that it was stopped.
        const std::string text = ReadFile(logPath);
        EXPECT_NE(text.find(" payload VMProtectSDK64.dll failed cause=status attempts=1\r\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(" stopping the other payloads: payload VMProtectSDK64.dll failed\r\n"),
                  std::string::npos)
            << text;
        for (const char* other : {"tovek.exe", "vcruntime140.dll"}) {
            EXPECT_NE(text.find(std::string(" payload ") + other +
                                " failed cause=cancelled attempts=1 "
                                "stopped-by=payload:VMProtectSDK64.dll\r\n"),
                      std::string::npos)
                << text;
        }
        EXPECT_EQ(Listing(), (std::vector<std::wstring>{L"VMProtectSDK64.dll", L"tovek.exe",
                                                        L"vcruntime140.dll"}));
        for (const wchar_t* name : kNames) {
            EXPECT_EQ(ReadFile(dir_.path() / name), "earlier");
        }
    }
}

TEST_F(InstallJob, RelativeFolderIsTakenFromTheCurrentFolder) {
    // Renames through a handle want a full path: a relative folder must still install.
    const std::string a = Body(2000, 5);
    const std::filesystem::path inside = dir_.path() / L"安装";
    std::filesystem::create_directories(inside);
    wchar_t previous[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(dir_.path().c_str()));
    const bool installed = Run("127.45.0.21", {"relative", {a, a, a}, {a, a, a}, true}, L"安装");
    SetCurrentDirectoryW(previous);
    EXPECT_TRUE(installed);
    for (const wchar_t* name : kNames) {
        EXPECT_EQ(ReadFile(inside / name), a);
    }
}

TEST_F(InstallJob, FolderThatCannotTakeFilesInstallsNothing) {
    const std::string a = Body(2000, 5);
    std::filesystem::remove_all(dir_.path());
    WriteFile(dir_.path(), "a file where the folder should be");
    // No staged file can be made there, so no request is worth sending.
    EXPECT_FALSE(RunWithoutServer("127.45.0.20", {"file as folder", {a, a, a}, {a, a, a}, false},
                                  dir_.path()));
    EXPECT_EQ(ReadFile(dir_.path()), "a file where the folder should be");
}

// Last in this file: the run's end holds for the rest of the process (each case runs in a process
// of its own under CTest). Esc while every payload is under way: each transfer is cut through its
// signal and logged as cancelled, by the installer's closing, before Winsock could go under it.
TEST_F(InstallJob, TheRunsEndCutsTheTransfersUnderWay) {
    const std::string a = Body(300000, 4);
    std::vector<PayloadFile> files;
    for (const wchar_t* name : kNames) {
        files.push_back({name, DigestOf(a), static_cast<std::int64_t>(a.size())});
    }
    PayloadServer server("127.45.2.3");
    ASSERT_TRUE(server.listening());
    for (const wchar_t* name : kNames) {
        Reply stall{Ok200(a)};
        stall.cutAt = stall.bytes.size() / 2;
        stall.holdMs = 60000;
        server.Set("/zh/tovek/" + std::filesystem::path(name).string(), {stall});
    }
    server.Start();
    TempDir logDir;
    const std::filesystem::path logPath = logDir.path() / L"install.log";
    InstallLog log(logPath.wstring());
    ASSERT_TRUE(log.open());
    InstallSettings settings = QuickSettings();
    settings.timeoutMs = 60000;
    settings.log = &log;
    std::thread esc([&] {
        // Once all three are under way (the server has their requests), the dialog ends.
        for (int i = 0; i < 500 && server.seen().size() < 3; ++i) {
            Sleep(10);
        }
        Sleep(200);
        transfer::EndRun();
        EXPECT_TRUE(transfer::AwaitTransfersEnded(transfer::Millis(5000)));
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(
        InstallPayloads(dir_.path().wstring(), L"http://127.45.2.3/zh/tovek/", files, settings));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    esc.join();
    server.Stop();
    const std::string text = ReadFile(logPath);
    for (const char* name : {"tovek.exe", "vcruntime140.dll", "VMProtectSDK64.dll"}) {
        EXPECT_NE(text.find(std::string(" attempt payload=") + name + " n=1 "), std::string::npos)
            << text;
        EXPECT_NE(text.find(std::string(" payload ") + name +
                            " failed cause=cancelled attempts=1 stopped-by=installer-closed\r\n"),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(text.find(" cause=reset "), std::string::npos) << text;
    EXPECT_EQ(text.find("stopping the other payloads"), std::string::npos) << text;
}

}  // namespace

namespace {

// The digest of each 1 MiB block of `bytes`, the last one shorter.
std::vector<staging::Sha256Digest> BlockPins(const std::string& bytes) {
    std::vector<staging::Sha256Digest> pins;
    for (std::size_t at = 0; at < bytes.size(); at += 1 << 20) {
        pins.push_back(DigestOf(bytes.substr(at, 1 << 20)));
    }
    return pins;
}

// A closed range "bytes=A-B" as a 206, anything else the whole as a 200.
Reply ServeRanges(const Seen& seen, const std::string& body) {
    long long first = 0;
    long long last = 0;
    if (std::sscanf(seen.range.c_str(), "bytes=%lld-%lld", &first, &last) != 2) {
        return {Ok200(body, "Accept-Ranges: bytes\r\n")};
    }
    const std::string part =
        body.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
    return {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
            std::to_string(last) + "/" + std::to_string(body.size()) +
            "\r\nContent-Length: " + std::to_string(part.size()) + "\r\n\r\n" + part};
}

}  // namespace

// Blocks pinned: one altered byte at the main location costs that block alone from the fallback,
// checked as it lands through the staged file's digest thread; the install is byte-exact.
TEST_F(InstallJob, AnAlteredBlockComesAloneFromTheNextLocation) {
    const std::string big = Body(3 * (1 << 20) + 500, 21);
    const std::string b = Body(5000, 22), c = Body(6000, 23);
    const std::array<std::string, 3> bodies = {big, b, c};
    std::array<std::vector<staging::Sha256Digest>, 3> pins;
    std::vector<PayloadFile> files;
    for (std::size_t i = 0; i < 3; ++i) {
        pins[i] = BlockPins(bodies[i]);
        files.push_back(
            {kNames[i], DigestOf(bodies[i]), static_cast<std::int64_t>(bodies[i].size()), pins[i]});
    }
    std::string altered = big;
    altered[(1 << 20) + 12345] ^= 0x04;
    PayloadServer main("127.45.0.41");
    PayloadServer fallback("127.45.0.42");
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string path = "/zh/tovek/" + std::filesystem::path(kNames[i]).string();
        main.Set(path, {{Ok200(i == 0 ? altered : bodies[i])}});
        const std::string body = bodies[i];
        fallback.SetResponder(path,
                              [body](const Seen& s, std::size_t) { return ServeRanges(s, body); });
    }
    main.Start();
    fallback.Start();
    TempDir logDir;
    const auto logPath = logDir.path() / "install.log";
    {
        InstallLog log(logPath.wstring());
        ASSERT_TRUE(log.open());
        InstallSettings settings = QuickSettings();
        settings.log = &log;
        settings.cacheFolder = (logDir.path() / "cache").wstring();
        const std::wstring_view locations[] = {L"http://127.45.0.41/zh/tovek/",
                                               L"http://127.45.0.42/zh/tovek/"};
        EXPECT_TRUE(InstallPayloads(dir_.path().wstring(), locations, files, settings));
    }
    main.Stop();
    fallback.Stop();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ReadFile(dir_.path() / kNames[i]), bodies[i]);
    }
    const std::vector<Seen> asked = fallback.seen();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].path, "/zh/tovek/tovek.exe");
    EXPECT_EQ(asked[0].range, "bytes=1048576-2097151");
    const std::string text = ReadFile(logPath);
    EXPECT_NE(text.find("block payload=tovek.exe offset=1048576 "
                        "location=http://127.45.0.41/zh/tovek/ bad"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("blocks payload=tovek.exe count=4 cached=0 fetched=4 bad=1"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("blocks payload=vcruntime140.dll count=1 cached=0 fetched=1 bad=0"),
              std::string::npos)
        << text;
}

namespace {

// Three payloads whose blocks are pinned, the first of four blocks.
struct PinnedPayloads {
    PinnedPayloads() {
        bodies = {Body(3 * (1 << 20) + 500, 31), Body(5000, 32), Body(6000, 33)};
        for (std::size_t i = 0; i < 3; ++i) {
            pins[i] = BlockPins(bodies[i]);
            files.push_back({kNames[i], DigestOf(bodies[i]),
                             static_cast<std::int64_t>(bodies[i].size()), pins[i]});
        }
    }
    std::string Path(std::size_t i) const {
        return "/zh/tovek/" + std::filesystem::path(kNames[i]).string();
    }
    // The cache file of payload i, as the installer names it.
    std::wstring CacheName(std::size_t i) const {
        return cache::CacheFileName(files[i].expectedSha256);
    }
    std::array<std::string, 3> bodies;
    std::array<std::vector<staging::Sha256Digest>, 3> pins;
    std::vector<PayloadFile> files;
};

// Every payload from `server` on `address`, the cache in `cacheFolder`; the log's text.
bool InstallPinned(const PinnedPayloads& p, PayloadServer& server, const std::string& address,
                   const std::filesystem::path& folder, const std::filesystem::path& cacheFolder,
                   std::string& logText, transfer::InstallProgress* progress = nullptr) {
    server.Start();
    TempDir logDir;
    const auto logPath = logDir.path() / "install.log";
    bool installed = false;
    {
        InstallLog log(logPath.wstring());
        InstallSettings settings = QuickSettings();
        settings.log = &log;
        settings.cacheFolder = cacheFolder.wstring();
        settings.progress = progress;
        const std::wstring base =
            L"http://" + std::wstring(address.begin(), address.end()) + L"/zh/tovek/";
        installed = InstallPayloads(folder.wstring(), base, p.files, settings);
    }
    server.Stop();
    logText = ReadFile(logPath);
    return installed;
}

}  // namespace

// A run that ends without installing leaves its verified blocks in the cache; the next asks the
// server only for the rest, installs byte-exact, and leaves nothing of ours in the cache. A file
// of another release goes at the start of a run; what is not ours stays.
TEST_F(InstallJob, VerifiedBlocksOutliveARunThatDidNotInstall) {
    const PinnedPayloads p;
    const std::filesystem::path cacheFolder = dir_.path() / "local" / "cache";
    std::filesystem::create_directories(cacheFolder);
    const std::wstring otherRelease = std::wstring(64, L'a') + L".blocks";
    WriteFile(cacheFolder / otherRelease, "another release's blocks");
    WriteFile(cacheFolder / "notes.txt", "not ours");
    const std::filesystem::path folder = dir_.path() / "tovek";
    std::filesystem::create_directories(folder);

    // The server gives up after 2.5 MiB of tovek.exe: blocks 0 and 1 verified.
    const std::string whole = Ok200(p.bodies[0]);
    PayloadServer first("127.45.0.51");
    first.Set(p.Path(0), {{whole.substr(0, whole.find("\r\n\r\n") + 4 + (5 << 19))},
                          {Status("404 Not Found")}});
    for (std::size_t i = 1; i < 3; ++i) {
        first.Set(p.Path(i), {{Ok200(p.bodies[i])}});
    }
    std::string log;
    EXPECT_FALSE(InstallPinned(p, first, "127.45.0.51", folder, cacheFolder, log));
    EXPECT_FALSE(std::filesystem::exists(cacheFolder / otherRelease));
    EXPECT_NE(
        log.find("cache removed \"" + std::string(64, 'a') + ".blocks\" reason=other-release"),
        std::string::npos)
        << log;
    EXPECT_GE(std::filesystem::file_size(cacheFolder / p.CacheName(0)), 2u << 20);

    PayloadServer second("127.45.0.52");
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string body = p.bodies[i];
        second.SetResponder(p.Path(i),
                            [body](const Seen& s, std::size_t) { return ServeRanges(s, body); });
    }
    EXPECT_TRUE(InstallPinned(p, second, "127.45.0.52", folder, cacheFolder, log));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ReadFile(folder / kNames[i]), p.bodies[i]);
    }
    const std::vector<Seen> asked = second.seen(p.Path(0));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].range, "bytes=2097152-3146227");
    EXPECT_NE(log.find("cache payload=tovek.exe file=\"" +
                       std::filesystem::path(p.CacheName(0)).string() + "\" held=2 bad=0"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("blocks payload=tovek.exe count=4 cached=2 fetched=2 bad=0"),
              std::string::npos)
        << log;
    // Nothing of ours stays; the folder stays for what is not ours in it.
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(cacheFolder)) {
        left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, std::vector<std::filesystem::path>{"notes.txt"});
}

// A cache file whose bytes were replaced, or that another account owns, never reaches the
// install folder: the first is checked block by block and fetched, the second left alone.
TEST_F(InstallJob, ACacheFileReplacedOrAnotherAccountsIsNeverInstalled) {
    const PinnedPayloads p;
    const struct {
        const char* label;
        bool another;       // given to another account
        const char* words;  // in the log
    } cases[] = {
        {"bytes replaced", false, "cache payload=tovek.exe file=\""},
        {"another account's", true, "cache payload=tovek.exe unused reason=not-ours owner=S-1-"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::filesystem::path cacheFolder = dir_.path() / ("cache " + std::to_string(++n));
        std::filesystem::create_directories(cacheFolder);
        std::string planted = c.another ? p.bodies[0] : Body(p.bodies[0].size(), 77);
        WriteFile(cacheFolder / p.CacheName(0), planted);
        if (c.another && !testing_support::GiveToAnotherAccount(cacheFolder / p.CacheName(0))) {
            GTEST_SKIP() << "no file can be given to another account here";
        }
        const std::filesystem::path folder = dir_.path() / ("tovek " + std::to_string(n));
        std::filesystem::create_directories(folder);
        // The replaced file's bytes, and the other account's (the right ones, to show that they
        // are not even read), never the server's: the server's are other bytes of the same size
        // only for the replaced case's cache.
        PayloadServer server("127.45.0." + std::to_string(72 + n));
        for (std::size_t i = 0; i < 3; ++i) {
            server.Set(p.Path(i), {{Ok200(p.bodies[i])}});
        }
        std::string log;
        EXPECT_TRUE(InstallPinned(p, server, "127.45.0." + std::to_string(72 + n), folder,
                                  cacheFolder, log));
        EXPECT_EQ(ReadFile(folder / kNames[0]), p.bodies[0]);
        EXPECT_NE(log.find(c.words), std::string::npos) << log;
        EXPECT_EQ(server.seen(p.Path(0)).size(), 1u) << "fetched whole";
        // The other account's file stays as it was; a replaced one of ours goes with success.
        EXPECT_EQ(std::filesystem::exists(cacheFolder / p.CacheName(0)), c.another);
        if (!c.another) {
            EXPECT_NE(log.find("held=0 bad=4"), std::string::npos) << log;
        }
    }
}

// A hard link at the cache file's name to one of the user's documents, longer than the
// payload: the document is neither cut to the payload's size nor written, and the payload is
// fetched whole. One at another release's name is left as it is.
TEST_F(InstallJob, ACacheNameLinkedToADocumentLeavesTheDocumentAlone) {
    const PinnedPayloads p;
    const std::filesystem::path cacheFolder = dir_.path() / "cache";
    std::filesystem::create_directories(cacheFolder);
    const std::string document = Body(p.bodies[0].size() + 4096, 78);
    WriteFile(dir_.path() / "document.bin", document);
    const std::wstring otherRelease = std::wstring(64, L'b') + L".blocks";
    std::error_code linked;
    for (const std::wstring& name : {p.CacheName(0), otherRelease}) {
        if (!linked) {
            std::filesystem::create_hard_link(dir_.path() / "document.bin", cacheFolder / name,
                                              linked);
        }
    }
    if (linked) {
        GTEST_SKIP() << "no hard link can be made here: " << linked.message();
    }
    const std::filesystem::path folder = dir_.path() / "tovek";
    std::filesystem::create_directories(folder);
    PayloadServer server("127.45.0.71");
    for (std::size_t i = 0; i < 3; ++i) {
        server.Set(p.Path(i), {{Ok200(p.bodies[i])}});
    }
    std::string log;
    EXPECT_TRUE(InstallPinned(p, server, "127.45.0.71", folder, cacheFolder, log));
    EXPECT_EQ(ReadFile(folder / kNames[0]), p.bodies[0]);
    EXPECT_EQ(ReadFile(dir_.path() / "document.bin"), document);
    EXPECT_NE(log.find("cache payload=tovek.exe unused reason=not-a-file"), std::string::npos)
        << log;
    EXPECT_NE(
        log.find("cache left-alone \"" + std::string(64, 'b') + ".blocks\" reason=not-a-file"),
        std::string::npos)
        << log;
    EXPECT_TRUE(std::filesystem::exists(cacheFolder / otherRelease));
    EXPECT_EQ(server.seen(p.Path(0)).size(), 1u) << "fetched whole";
}

namespace {

std::int64_t TotalOf(const PinnedPayloads& p) {
    std::int64_t total = 0;
    for (const std::string& body : p.bodies) {
        total += static_cast<std::int64_t>(body.size());
    }
    return total;
}

// Time as it passes; each wait for a retry notes whether the install shows as paused.
class PauseProbe final : public transfer::RetryEnv {
  public:
    explicit PauseProbe(const transfer::InstallProgress& progress) : progress_(progress) {}
    Clock::time_point Now() override { return Clock::now(); }
    bool Wait(transfer::Millis) override {
        pausedDuring.push_back(progress_.Read().paused);
        doneDuring.push_back(progress_.Read().done);
        return true;
    }
    double Jitter() override { return 0.5; }
    std::vector<bool> pausedDuring;
    std::vector<std::int64_t> doneDuring;

  private:
    const transfer::InstallProgress& progress_;
};

}  // namespace

// The taskbar's figures: the blocks verified count from the first, those the cache gave before
// any byte is asked for, and every payload's bytes once installed.
TEST_F(InstallJob, ProgressCountsVerifiedBlocksAndTheCacheAtOnce) {
    const PinnedPayloads p;
    const std::int64_t total = TotalOf(p);
    const std::filesystem::path cacheFolder = dir_.path() / "local" / "cache";
    std::filesystem::create_directories(cacheFolder);
    const std::filesystem::path folder = dir_.path() / "tovek";
    std::filesystem::create_directories(folder);

    // The server gives up after 2.5 MiB of tovek.exe: its blocks 0 and 1 verified, and the
    // small payloads (11000 bytes between them) at most.
    const std::string whole = Ok200(p.bodies[0]);
    PayloadServer first("127.45.0.61");
    first.Set(p.Path(0), {{whole.substr(0, whole.find("\r\n\r\n") + 4 + (5 << 19))},
                          {Status("404 Not Found")}});
    for (std::size_t i = 1; i < 3; ++i) {
        first.Set(p.Path(i), {{Ok200(p.bodies[i])}});
    }
    std::string log;
    transfer::InstallProgress firstRun;
    EXPECT_FALSE(InstallPinned(p, first, "127.45.0.61", folder, cacheFolder, log, &firstRun));
    EXPECT_EQ(firstRun.Read().total, total);
    EXPECT_GE(firstRun.Read().done, 2 << 20) << log;
    EXPECT_LE(firstRun.Read().done, (2 << 20) + 11000) << log;
    EXPECT_FALSE(firstRun.Read().paused);

    // The next run: the two cached blocks count before tovek.exe's first request is answered.
    transfer::InstallProgress secondRun;
    std::atomic<std::int64_t> doneWhenAsked{-1};
    PayloadServer second("127.45.0.62");
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string body = p.bodies[i];
        const bool big = i == 0;
        second.SetResponder(p.Path(i),
                            [body, big, &secondRun, &doneWhenAsked](const Seen& seen, std::size_t) {
                                if (big) {
                                    doneWhenAsked = secondRun.Read().done;
                                }
                                return ServeRanges(seen, body);
                            });
    }
    EXPECT_TRUE(InstallPinned(p, second, "127.45.0.62", folder, cacheFolder, log, &secondRun));
    EXPECT_GE(doneWhenAsked.load(), 2 << 20) << log;
    EXPECT_EQ(secondRun.Read().done, total);
    EXPECT_FALSE(secondRun.Read().paused);
}

// Payloads without pinned blocks count the bytes hashed in order, from the first; the install
// shows as paused while its one payload waits to retry, and not once an attempt runs again.
TEST_F(InstallJob, ProgressCountsWholeFilesAndPausesWhileEveryPayloadWaits) {
    const std::string body = Body(300000, 41);
    const std::vector<PayloadFile> files = {
        {kNames[0], DigestOf(body), static_cast<std::int64_t>(body.size())}};
    const std::string whole = Ok200(body);
    PayloadServer server("127.45.0.63");
    server.Set("/zh/tovek/tovek.exe", {{whole.substr(0, whole.find("\r\n\r\n") + 4 + 100000)},
                                       {Status("503 Service Unavailable")},
                                       {whole}});
    server.Start();
    transfer::InstallProgress progress;
    PauseProbe env(progress);
    InstallSettings settings = QuickSettings();
    settings.transfers.maxAttempts = 3;
    settings.env = &env;
    settings.progress = &progress;
    const std::wstring base = L"http://127.45.0.63/zh/tovek/";
    EXPECT_TRUE(InstallPayloads(dir_.path().wstring(), base, files, settings));
    server.Stop();
    EXPECT_EQ(ReadFile(dir_.path() / kNames[0]), body);
    ASSERT_FALSE(env.pausedDuring.empty());
    for (const bool paused : env.pausedDuring) {
        EXPECT_TRUE(paused);
    }
    // The first attempt's bytes count while it waits, whether or not the next resumes.
    EXPECT_EQ(env.doneDuring.front(), 100000);
    EXPECT_EQ(progress.Read().done, 300000);
    EXPECT_FALSE(progress.Read().paused);
}
