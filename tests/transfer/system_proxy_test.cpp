// The user's proxy as the Internet settings give it. Each test writes the settings into the
// current user's registry as the settings UI does: the DefaultConnectionSettings blob and the
// ProxyEnable, ProxyServer, ProxyOverride and AutoConfigURL values. Wine 8 reads the blob alone;
// Windows reads the blob too. The test runs in a Wine prefix of its own (tests/download/
// CMakeLists.txt), and each test starts and ends with no proxy set.
//
// PAC scripts come from a server of the test's own on 127.47.1.x, port 80.
#include "transfer/system_proxy.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "net/socket.h"
#include "win32/scoped_win.h"

namespace http {
void PrintTo(const ProxyRoute& route, std::ostream* os) {
    *os << DescribeRoute(route);
}
}  // namespace http

namespace {

// A wait on the listener that Stop can interrupt within `ms`.
bool Readable(SOCKET s, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &tv) > 0;
}

using http::ProxyRoute;
using http::RouteList;
using transfer::ProxyDiscovery;
using transfer::RoutesFor;
using Millis = std::chrono::milliseconds;

const ProxyRoute kDirect{};
const wchar_t kUrl[] = L"http://files.example/zh/tovek/tovek.exe";

constexpr wchar_t kSettingsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr wchar_t kConnectionsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The flags of the connection settings blob.
constexpr std::uint32_t kDirectFlag = 1;
constexpr std::uint32_t kManualFlag = 2;
constexpr std::uint32_t kPacFlag = 4;
constexpr std::uint32_t kAutoDetectFlag = 8;

struct Settings {
    std::uint32_t flags = kDirectFlag;
    std::string proxy;
    std::string bypass;
    std::string pacUrl;
};

void AppendNumber(std::vector<BYTE>& blob, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        blob.push_back(static_cast<BYTE>(value >> (8 * i)));
    }
}

void AppendText(std::vector<BYTE>& blob, const std::string& text) {
    AppendNumber(blob, static_cast<std::uint32_t>(text.size()));
    blob.insert(blob.end(), text.begin(), text.end());
}

// The layout the settings UI writes: a version (0x46), a change counter, the flags, then the
// proxy, bypass and script texts, each a length and single-byte text without a terminator, and
// 32 bytes of further (unused here) fields.
std::vector<BYTE> ConnectionBlob(const Settings& s) {
    std::vector<BYTE> blob;
    AppendNumber(blob, 0x46);
    AppendNumber(blob, 1);
    AppendNumber(blob, s.flags);
    AppendText(blob, s.proxy);
    AppendText(blob, s.bypass);
    AppendText(blob, s.pacUrl);
    blob.insert(blob.end(), 32, 0);
    return blob;
}

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());  // ASCII only here
}

class Key {
  public:
    explicit Key(const wchar_t* path) {
        RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_,
                        nullptr);
    }
    ~Key() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool open() const { return key_ != nullptr; }
    bool Set(const wchar_t* name, DWORD type, const void* data, std::size_t size) {
        return RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data),
                              static_cast<DWORD>(size)) == ERROR_SUCCESS;
    }
    bool SetText(const wchar_t* name, const std::string& text) {
        const std::wstring wide = Wide(text);
        return Set(name, REG_SZ, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    }
    void Delete(const wchar_t* name) { RegDeleteValueW(key_, name); }

  private:
    HKEY key_ = nullptr;
};

// Writes `s` as the settings UI does; values that `s` leaves unset are removed.
bool WriteSettings(const Settings& s) {
    Key settings(kSettingsKey);
    Key connections(kConnectionsKey);
    if (!settings.open() || !connections.open()) {
        return false;
    }
    const DWORD enable = (s.flags & kManualFlag) != 0 ? 1 : 0;
    bool ok = settings.Set(L"ProxyEnable", REG_DWORD, &enable, sizeof enable);
    for (const auto& [name, text] :
         {std::pair{L"ProxyServer", s.proxy}, std::pair{L"ProxyOverride", s.bypass},
          std::pair{L"AutoConfigURL", s.pacUrl}}) {
        if (text.empty()) {
            settings.Delete(name);
        } else {
            ok = settings.SetText(name, text) && ok;
        }
    }
    const std::vector<BYTE> blob = ConnectionBlob(s);
    return connections.Set(L"DefaultConnectionSettings", REG_BINARY, blob.data(), blob.size()) &&
           ok;
}

// Serves every connection the same way until it ends: a PAC script, or nothing at all (the
// connection is accepted, its request read, and it is held open until the server ends).
class ScriptServer {
  public:
    enum class Mode { kServe, kHold };

    ScriptServer(const char* address, Mode mode, std::string script = {})
        : mode_(mode), script_(std::move(script)) {
        net::Socket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(80);
        if (!s.valid() || inet_pton(AF_INET, address, &addr.sin_addr) != 1 ||
            bind(s.native(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(s.native(), 8) != 0) {
            return;
        }
        listener_ = std::move(s);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptServer() { Stop(); }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    bool listening() const { return listener_.valid(); }
    int connections() const { return connections_; }

    // Ends the server; connections held open are closed.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        held_.clear();
        listener_.reset();
    }

  private:
    void Run() {
        while (!stop_) {
            if (!Readable(listener_.native(), 50)) {
                continue;
            }
            net::Socket peer(accept(listener_.native(), nullptr, nullptr));
            if (!peer.valid()) {
                continue;
            }
            ++connections_;
            peer.SetIoTimeout(2000);
            std::string request;
            char buffer[2048];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
                const long n = peer.Receive(buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(n));
            }
            if (mode_ == Mode::kHold) {
                held_.push_back(std::move(peer));
                continue;
            }
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                "Content-Length: " +
                std::to_string(script_.size()) + "\r\nConnection: close\r\n\r\n" + script_;
            peer.SendAll(answer.data(), answer.size());
        }
    }

    const Mode mode_;
    const std::string script_;
    net::WinsockSession winsock_;
    net::Socket listener_;
    std::vector<net::Socket> held_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
};

// A PAC script that sends files.example through 127.47.1.9:3128, direct.example directly, and
// every other host through 127.47.1.8:3128.
const char kScript[] =
    "function FindProxyForURL(url, host) {\n"
    "  if (host == 'direct.example') return 'DIRECT';\n"
    "  if (shExpMatch(host, 'files.*')) return 'PROXY 127.47.1.9:3128; DIRECT';\n"
    "  return 'PROXY 127.47.1.8:3128';\n"
    "}\n";

// Waits (bounded) until no discovery thread is left.
bool LookupsDrain(Millis bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (transfer::ProxyLookupsInFlight() != 0) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        Sleep(20);
    }
    return true;
}

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start).count();
}

class SystemProxy : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(WriteSettings({})); }
    void TearDown() override {
        WriteSettings({});
        if (expectDrained_) {
            EXPECT_TRUE(LookupsDrain(Millis(15000))) << "a discovery thread is still running";
        }
    }

    bool expectDrained_ = true;
};

TEST_F(SystemProxy, NothingSetIsDirect) {
    const transfer::RoutePlan plan = RoutesFor(kUrl);
    EXPECT_EQ(plan.routes, RouteList{kDirect});
    EXPECT_EQ(plan.how, "direct");
}

TEST_F(SystemProxy, ManualProxyAndItsBypassList) {
    struct Row {
        const char* label;
        const char* proxy;
        const char* bypass;
        const wchar_t* url;
        RouteList routes;
        const char* how;
    };
    const Row rows[] = {
        {"proxy then direct", "127.0.0.7:3128", "", kUrl, {{"127.0.0.7", 3128}, kDirect}, "manual"},
        {"per-scheme text",
         "http=127.0.0.7:3128;https=127.0.0.8:3129",
         "",
         kUrl,
         {{"127.0.0.7", 3128}, kDirect},
         "manual"},
        {"host in the bypass list",
         "127.0.0.7:3128",
         "<local>;bypassme.example",
         L"http://bypassme.example/zh/tovek/tovek.exe",
         {kDirect},
         "bypass"},
        {"host not in it",
         "127.0.0.7:3128",
         "<local>;bypassme.example",
         kUrl,
         {{"127.0.0.7", 3128}, kDirect},
         "manual"},
        {"a wildcard", "127.0.0.7:3128", "*.EXAMPLE", kUrl, {kDirect}, "bypass"},
        {"<local>: a name without a dot",
         "127.0.0.7:3128",
         "<local>",
         L"http://files/zh/tovek/tovek.exe",
         {kDirect},
         "bypass"},
        {"<local> is no default",
         "127.0.0.7:3128",
         "",
         L"http://files/zh/tovek/tovek.exe",
         {{"127.0.0.7", 3128}, kDirect},
         "manual"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        ASSERT_TRUE(WriteSettings({kDirectFlag | kManualFlag, r.proxy, r.bypass, ""}));
        const transfer::RoutePlan plan = RoutesFor(r.url);
        EXPECT_EQ(plan.routes, r.routes);
        EXPECT_EQ(plan.how, r.how);
    }
}

TEST_F(SystemProxy, ProxyTurnedOffIsDirect) {
    // The text stays in the settings when the user unticks the proxy.
    ASSERT_TRUE(WriteSettings({kDirectFlag, "127.0.0.7:3128", "", ""}));
    EXPECT_EQ(RoutesFor(kUrl).routes, RouteList{kDirect});
}

TEST_F(SystemProxy, PacScriptDecides) {
    ScriptServer server("127.47.1.1", ScriptServer::Mode::kServe, kScript);
    ASSERT_TRUE(server.listening());
    // A manual proxy and a bypass list holding the host are set too: the script wins, and the
    // manual bypass list does not apply to its answer.
    ASSERT_TRUE(WriteSettings({kDirectFlag | kManualFlag | kPacFlag, "127.0.0.7:3128",
                               "files.example", "http://127.47.1.1/proxy.pac"}));
    const auto start = std::chrono::steady_clock::now();
    const transfer::RoutePlan plan = RoutesFor(kUrl);
    std::printf("PAC lookup: %lld ms\n", MsSince(start));
    // Wine keeps only "PROXY 127.47.1.9:3128" of the answer; direct comes last either way.
    EXPECT_EQ(plan.routes, (RouteList{{"127.47.1.9", 3128}, kDirect}));
    EXPECT_EQ(plan.how, "pac");

    const transfer::RoutePlan direct = RoutesFor(L"http://direct.example/zh/tovek/tovek.exe");
    EXPECT_EQ(direct.routes, RouteList{kDirect});
    EXPECT_EQ(direct.how, "pac");
    // An answer without DIRECT still ends with it: the route that works is the one to use.
    EXPECT_EQ(RoutesFor(L"http://other.example/x").routes,
              (RouteList{{"127.47.1.8", 3128}, kDirect}));
    EXPECT_GE(server.connections(), 1);
}

TEST_F(SystemProxy, PacScriptThatCannotBeFetched) {
    struct Row {
        const char* label;
        Settings settings;
        RouteList routes;
        const char* how;
    };
    // Nothing listens on 127.47.1.2.
    const Row rows[] = {
        {"falls back on the manual proxy",
         {kDirectFlag | kManualFlag | kPacFlag, "127.0.0.7:3128", "",
          "http://127.47.1.2/proxy.pac"},
         {{"127.0.0.7", 3128}, kDirect},
         "manual (pac: error 12167)"},
        {"and on its bypass list",
         {kDirectFlag | kManualFlag | kPacFlag, "127.0.0.7:3128", "*.example",
          "http://127.47.1.2/proxy.pac"},
         {kDirect},
         "bypass (pac: error 12167)"},
        {"direct without a manual proxy",
         {kDirectFlag | kPacFlag, "", "", "http://127.47.1.2/proxy.pac"},
         {kDirect},
         "direct (pac: error 12167)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        ASSERT_TRUE(WriteSettings(r.settings));
        const transfer::RoutePlan plan = RoutesFor(kUrl);
        EXPECT_EQ(plan.routes, r.routes);
        EXPECT_EQ(plan.how, r.how);
    }
}

TEST_F(SystemProxy, PacScriptWithASyntaxError) {
    ScriptServer server("127.47.1.3", ScriptServer::Mode::kServe, "function FindProxyForURL(");
    ASSERT_TRUE(server.listening());
    ASSERT_TRUE(WriteSettings({kDirectFlag | kManualFlag | kPacFlag, "127.0.0.7:3128", "",
                               "http://127.47.1.3/proxy.pac"}));
    const transfer::RoutePlan plan = RoutesFor(kUrl);
    EXPECT_EQ(plan.routes, (RouteList{{"127.0.0.7", 3128}, kDirect}));
    EXPECT_EQ(plan.how.rfind("manual (pac: error ", 0), 0u) << plan.how;
}

// A script server that accepts and never answers holds WinHTTP's call for ever (Wine 8): our
// deadline ends the wait, the manual settings decide, and the source is not asked again while
// that call still runs. Once the server lets go, the call returns and its thread ends.
TEST_F(SystemProxy, PacServerThatNeverAnswers) {
    ScriptServer server("127.47.1.4", ScriptServer::Mode::kHold);
    ASSERT_TRUE(server.listening());
    ASSERT_TRUE(WriteSettings({kDirectFlag | kManualFlag | kPacFlag, "127.0.0.7:3128", "",
                               "http://127.47.1.4/proxy.pac"}));
    const Millis deadline(1500);
    auto start = std::chrono::steady_clock::now();
    const transfer::RoutePlan plan = RoutesFor(kUrl, {deadline, nullptr});
    const long long took = MsSince(start);
    std::printf("gave up on the script after %lld ms\n", took);
    EXPECT_EQ(plan.routes, (RouteList{{"127.0.0.7", 3128}, kDirect}));
    EXPECT_EQ(plan.how, "manual (pac: timed out)");
    EXPECT_GE(took, deadline.count() - 20);
    EXPECT_LT(took, deadline.count() + 5000);
    EXPECT_EQ(transfer::ProxyLookupsInFlight(), 1);
    const int asked = server.connections();
    EXPECT_GE(asked, 1);

    start = std::chrono::steady_clock::now();
    const transfer::RoutePlan again = RoutesFor(kUrl, {deadline, nullptr});
    EXPECT_LT(MsSince(start), deadline.count()) << "waited again for a source still pending";
    EXPECT_EQ(again.routes, plan.routes);
    EXPECT_EQ(again.how, "manual (pac: still pending)");
    EXPECT_EQ(server.connections(), asked);

    server.Stop();
    EXPECT_TRUE(LookupsDrain(Millis(15000)));
    // Asked again once the earlier call has ended; nothing listens there now.
    const transfer::RoutePlan after = RoutesFor(kUrl, {deadline, nullptr});
    EXPECT_EQ(after.how.rfind("manual (pac: error ", 0), 0u) << after.how;
}

// A lookup given up on may hold its thread inside WinHTTP until the process ends: the process
// still ends at once, and cleanly. The child (this program again) gives up on a script server
// that never answers and returns from main with that thread still blocked.
constexpr wchar_t kChildVariable[] = L"TOVEK_PROXY_EXIT_CHILD";

TEST_F(SystemProxy, ProcessEndsWithALookupStillBlocked) {
    if (GetEnvironmentVariableW(kChildVariable, nullptr, 0) != 0) {
        expectDrained_ = false;
        // Never stopped: the connection stays open until the process ends.
        auto* server = new ScriptServer("127.47.1.7", ScriptServer::Mode::kHold);
        ASSERT_TRUE(server->listening());
        ASSERT_TRUE(WriteSettings({kDirectFlag | kManualFlag | kPacFlag, "127.0.0.7:3128", "",
                                   "http://127.47.1.7/proxy.pac"}));
        const transfer::RoutePlan plan = RoutesFor(kUrl, {Millis(500), nullptr});
        // The lookup's thread is waiting on the server, not on its way there.
        for (int i = 0; i < 500 && server->connections() == 0; ++i) {
            Sleep(20);
        }
        std::printf("child: %s, %d lookup in flight, %d connection\n", plan.how.c_str(),
                    transfer::ProxyLookupsInFlight(), server->connections());
        std::fflush(stdout);
        return;
    }
    ASSERT_TRUE(SetEnvironmentVariableW(kChildVariable, L"1"));
    const hardening::ChildResult child = hardening::RunChild(
        hardening::BinDir() / "transfer_system_proxy_test.exe",
        L"--gtest_filter=SystemProxy.ProcessEndsWithALookupStillBlocked", {}, 60000);
    SetEnvironmentVariableW(kChildVariable, nullptr);
    ASSERT_TRUE(child.started);
    EXPECT_TRUE(child.ended) << child.output;
    EXPECT_EQ(child.exitCode, 0u) << child.output;
    EXPECT_NE(child.output.find("child: manual (pac: timed out), 1 lookup in flight, 1 connection"),
              std::string::npos)
        << child.output;
}

TEST_F(SystemProxy, EndOfTheInstallEndsTheWait) {
    ScriptServer server("127.47.1.5", ScriptServer::Mode::kHold);
    ASSERT_TRUE(server.listening());
    ASSERT_TRUE(WriteSettings({kDirectFlag | kPacFlag, "", "", "http://127.47.1.5/proxy.pac"}));
    const win::UniqueHandle cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(cancel.valid());
    std::thread ender([&cancel] {
        Sleep(300);
        SetEvent(cancel.get());
    });
    const auto start = std::chrono::steady_clock::now();
    const transfer::RoutePlan plan = RoutesFor(kUrl, {Millis(60000), cancel.get()});
    const long long took = MsSince(start);
    ender.join();
    EXPECT_LT(took, 10000);
    EXPECT_EQ(plan.routes, RouteList{kDirect});
    EXPECT_EQ(plan.how, "direct (cancelled)");
    server.Stop();
}

// Auto-detection comes first. No WPAD server answers here: it fails, and the script decides.
TEST_F(SystemProxy, AutoDetectFirstThenTheScript) {
    ScriptServer server("127.47.1.6", ScriptServer::Mode::kServe, kScript);
    ASSERT_TRUE(server.listening());
    ASSERT_TRUE(WriteSettings({kDirectFlag | kAutoDetectFlag, "", "", ""}));
    const auto start = std::chrono::steady_clock::now();
    const transfer::RoutePlan alone = RoutesFor(kUrl);
    std::printf("auto-detection without a WPAD server: %lld ms\n", MsSince(start));
    EXPECT_EQ(alone.routes, RouteList{kDirect});
    EXPECT_EQ(alone.how.rfind("direct (auto-detect: ", 0), 0u) << alone.how;

    ASSERT_TRUE(WriteSettings(
        {kDirectFlag | kAutoDetectFlag | kPacFlag, "", "", "http://127.47.1.6/proxy.pac"}));
    const transfer::RoutePlan both = RoutesFor(kUrl);
    EXPECT_EQ(both.routes, (RouteList{{"127.47.1.9", 3128}, kDirect}));
    EXPECT_EQ(both.how.rfind("pac (auto-detect: ", 0), 0u) << both.how;
}

TEST_F(SystemProxy, NotAnHttpUrl) {
    ASSERT_TRUE(WriteSettings({kDirectFlag | kManualFlag, "127.0.0.7:3128", "", ""}));
    const transfer::RoutePlan plan = RoutesFor(L"ftp://files.example/x");
    EXPECT_EQ(plan.routes, RouteList{kDirect});
    EXPECT_EQ(plan.how, "direct (not an http or https URL)");
}

// An https download takes the proxy the settings name for it: for every scheme, or https=.
TEST_F(SystemProxy, HttpsUrl) {
    ASSERT_TRUE(WriteSettings({kDirectFlag | kManualFlag, "127.0.0.7:3128", "", ""}));
    transfer::RoutePlan plan = RoutesFor(L"https://files.example/x");
    EXPECT_EQ(plan.routes, (RouteList{{"127.0.0.7", 3128}, kDirect}));
    EXPECT_EQ(plan.how, "manual");
    ASSERT_TRUE(WriteSettings(
        {kDirectFlag | kManualFlag, "http=127.0.0.7:3128;https=127.0.0.8:3129", "", ""}));
    plan = RoutesFor(L"https://files.example/x");
    EXPECT_EQ(plan.routes, (RouteList{{"127.0.0.8", 3129}, kDirect}));
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

// winhttp.dll is not a KnownDLL: it must come from System32, never from beside the program.
TEST_F(SystemProxy, WinHttpFromSystem32) {
    RoutesFor(kUrl);
    const HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
    ASSERT_NE(winhttp, nullptr);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(winhttp, path, MAX_PATH);
    wchar_t dir[MAX_PATH] = {};
    GetSystemDirectoryW(dir, MAX_PATH);
    EXPECT_EQ(Lower(path), Lower(std::wstring(dir) + L"\\winhttp.dll"));
}

}  // namespace
