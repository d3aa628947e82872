#include "transfer/system_proxy.h"

#include <winhttp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "win32/scoped_win.h"
#include "win32/system_dll.h"
#include "win32/utf8.h"

namespace transfer {

namespace {

// The WinHTTP calls made here.
struct WinHttpApi {
    decltype(&::WinHttpGetIEProxyConfigForCurrentUser) GetIEProxyConfigForCurrentUser = nullptr;
    decltype(&::WinHttpOpen) Open = nullptr;
    decltype(&::WinHttpSetTimeouts) SetTimeouts = nullptr;
    decltype(&::WinHttpGetProxyForUrl) GetProxyForUrl = nullptr;
    decltype(&::WinHttpCloseHandle) CloseHandle = nullptr;

    bool loaded() const { return GetIEProxyConfigForCurrentUser != nullptr; }
};

WinHttpApi BindWinHttp(HMODULE module) {
    WinHttpApi api;
    win::ProcTable bind(module);
    bind(api.GetIEProxyConfigForCurrentUser, "WinHttpGetIEProxyConfigForCurrentUser");
    bind(api.Open, "WinHttpOpen");
    bind(api.SetTimeouts, "WinHttpSetTimeouts");
    bind(api.GetProxyForUrl, "WinHttpGetProxyForUrl");
    bind(api.CloseHandle, "WinHttpCloseHandle");
    return bind.complete() ? api : WinHttpApi{};
}

// Bound once, by whichever thread asks first; kept for the life of the process: a lookup given
// up on may still be running inside it.
const WinHttpApi& WinHttp() {
    return win::SystemTable<WinHttpApi>(L"winhttp.dll", BindWinHttp);
}

struct InternetHandleTraits {
    using Value = HINTERNET;
    static Value None() { return nullptr; }
    static bool IsValid(Value h) { return h != nullptr; }
    static void Close(Value h) { WinHttp().CloseHandle(h); }
};
using UniqueInternet = win::Scoped<InternetHandleTraits>;

std::string Utf8(const win::GlobalText& text) {
    return text ? win::Utf8(std::wstring_view(text.get())) : std::string();
}

// The two discovery sources, in the order Windows asks them.
enum Source { kAutoDetect, kPac, kSourceCount };
constexpr std::size_t kSources = kSourceCount;
constexpr std::array<const char*, kSourceCount> kSourceNames = {"auto-detect", "pac"};

std::atomic<int> g_inFlight{0};

// One WinHttpGetProxyForUrl call, shared by the caller and the thread that makes it. The
// thread holds a reference until the call has returned, so the strings WinHTTP reads and the
// event it sets outlive a caller that stopped waiting; whoever lets go last frees it.
struct Lookup {
    Lookup(std::wstring_view forUrl, std::wstring_view scriptUrl, int boundMs)
        : url(forUrl),
          pacUrl(scriptUrl),
          timeoutMs(boundMs),
          done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        ++g_inFlight;
    }
    ~Lookup() { --g_inFlight; }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    const std::wstring url;
    const std::wstring pacUrl;  // empty: auto-detection
    const int timeoutMs;
    const win::UniqueHandle done;  // set once the answer below is written

    // The answer; read only once `done` is set.
    DWORD error = 0;  // 0: answered
    std::string proxy;
    std::string bypass;
};

void Ask(Lookup& lookup) {
    const WinHttpApi& api = WinHttp();
    const UniqueInternet session(api.Open(L"tovek_install", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.valid()) {
        lookup.error = GetLastError();
        return;
    }
    // Where the script's download honours the session's bounds (Windows), its call ends by
    // itself near our deadline instead of holding this thread.
    const int bound = lookup.timeoutMs;
    api.SetTimeouts(session.get(), bound, bound, bound, bound);

    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (lookup.pacUrl.empty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = lookup.pacUrl.c_str();
    }
    WINHTTP_PROXY_INFO info{};
    BOOL found = api.GetProxyForUrl(session.get(), lookup.url.c_str(), &options, &info);
    if (!found && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
        // The script's server wants the user's logon: offered only when asked for, as WinHTTP
        // documents.
        options.fAutoLogonIfChallenged = TRUE;
        found = api.GetProxyForUrl(session.get(), lookup.url.c_str(), &options, &info);
    }
    if (!found) {
        const DWORD error = GetLastError();
        lookup.error = error != 0 ? error : ERROR_WINHTTP_AUTODETECTION_FAILED;
        return;
    }
    const win::GlobalText proxy(info.lpszProxy);
    const win::GlobalText bypass(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NO_PROXY) {
        lookup.proxy = Utf8(proxy);
        lookup.bypass = Utf8(bypass);
    }
}

DWORD WINAPI LookupThread(void* param) {
    const std::unique_ptr<std::shared_ptr<Lookup>> hold(
        static_cast<std::shared_ptr<Lookup>*>(param));
    Lookup& lookup = **hold;
    Ask(lookup);
    SetEvent(lookup.done.get());
    return 0;
}

// The lookup, running on a thread of its own; null when it could not be started.
std::shared_ptr<Lookup> Begin(std::wstring_view url, std::wstring_view pacUrl, int timeoutMs) {
    auto lookup = std::make_shared<Lookup>(url, pacUrl, timeoutMs);
    if (!lookup->done.valid()) {
        return nullptr;
    }
    auto hold = std::make_unique<std::shared_ptr<Lookup>>(lookup);
    const win::UniqueHandle thread(CreateThread(nullptr, 0, &LookupThread, hold.get(), 0, nullptr));
    if (!thread.valid()) {
        return nullptr;
    }
    hold.release();  // the thread's now
    return lookup;
}

// Lookups given up on, per source: while one still runs, that source is not asked again.
SRWLOCK g_abandonedLock = SRWLOCK_INIT;
std::array<std::weak_ptr<Lookup>, kSourceCount> g_abandoned;

bool StillPending(Source source) {
    const win::ExclusiveLock hold(g_abandonedLock);
    return !g_abandoned[source].expired();
}

void Abandon(Source source, const std::shared_ptr<Lookup>& lookup) {
    const win::ExclusiveLock hold(g_abandonedLock);
    g_abandoned[source] = lookup;
}

enum class Wait { kDone, kTimedOut, kCancelled, kFailed };

Wait Await(const Lookup& lookup, ULONGLONG deadline, HANDLE cancel) {
    const ULONGLONG now = GetTickCount64();
    const DWORD remaining = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    const HANDLE handles[] = {lookup.done.get(), cancel};
    const DWORD count = cancel != nullptr ? 2 : 1;
    switch (WaitForMultipleObjects(count, handles, FALSE, remaining)) {
        case WAIT_OBJECT_0:
            return Wait::kDone;
        case WAIT_OBJECT_0 + 1:
            return Wait::kCancelled;
        case WAIT_TIMEOUT:
            return Wait::kTimedOut;
        default:
            return Wait::kFailed;  // the handles cannot be waited on: no answer to be had
    }
}

void Note(std::string& notes, std::string_view text) {
    if (!notes.empty()) {
        notes += "; ";
    }
    notes += text;
}

transfer::RoutePlan WithNotes(transfer::RoutePlan plan, const std::string& notes) {
    if (!notes.empty()) {
        plan.how += " (" + notes + ")";
    }
    return plan;
}

// What discovery was asked for: auto-detection, and the script's URL (empty for none).
struct DiscoveryAsk {
    bool autoDetect = false;
    std::wstring_view pacUrl;
};

// The plan of the first source (in Windows' order) that answers within the deadline; none when
// every source asked fails, misses the deadline or is still pending, or the wait is cancelled.
// What went wrong is added to `notes`.
std::optional<transfer::RoutePlan> Discover(std::wstring_view url,
                                            const transfer::UrlAuthority& target,
                                            const DiscoveryAsk& ask,
                                            const ProxyDiscovery& discovery, std::string& notes) {
    const long long boundMs = std::clamp<long long>(discovery.deadline.count(), 1, 0x7FFFFFFF);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(boundMs);
    // Both at once, each a call of its own (Wine refuses auto-detection and a script URL in one
    // call): the wait is the longer of the two, not their sum.
    std::array<std::shared_ptr<Lookup>, kSourceCount> lookups;
    const std::array<bool, kSourceCount> asked = {ask.autoDetect, !ask.pacUrl.empty()};
    for (std::size_t s = 0; s < kSources; ++s) {
        const std::string name = kSourceNames[s];
        if (!asked[s]) {
            continue;
        }
        if (StillPending(static_cast<Source>(s))) {
            Note(notes, name + ": still pending");
            continue;
        }
        lookups[s] = Begin(url, static_cast<Source>(s) == kPac ? ask.pacUrl : std::wstring_view(),
                           static_cast<int>(boundMs));
        if (!lookups[s]) {
            Note(notes, name + ": not started");
        }
    }

    std::optional<transfer::RoutePlan> found;
    for (std::size_t s = 0; s < kSources && !found; ++s) {
        if (!lookups[s]) {
            continue;
        }
        const std::string name = kSourceNames[s];
        const Lookup& lookup = *lookups[s];
        const Wait wait = Await(lookup, deadline, discovery.cancel);
        if (wait == Wait::kCancelled) {
            Note(notes, "cancelled");
            break;
        }
        if (wait == Wait::kTimedOut) {
            Note(notes, name + ": timed out");
        } else if (wait == Wait::kFailed) {
            Note(notes, name + ": wait failed, error " + std::to_string(GetLastError()));
        } else if (lookup.error != 0) {
            Note(notes, name + ": error " + std::to_string(lookup.error));
        } else {
            found = transfer::DiscoveredPlan(name, lookup.proxy, lookup.bypass, target.host,
                                             target.port, target.secure);
        }
    }
    for (std::size_t s = 0; s < kSources; ++s) {
        if (lookups[s] && WaitForSingleObject(lookups[s]->done.get(), 0) != WAIT_OBJECT_0) {
            Abandon(static_cast<Source>(s), lookups[s]);
        }
    }
    return found;
}

}  // namespace

transfer::RoutePlan RoutesFor(std::wstring_view url, const ProxyDiscovery& discovery) {
    const transfer::RoutePlan direct{http::RouteList{http::ProxyRoute{}}, "direct"};
    const std::optional<transfer::UrlAuthority> target = transfer::HttpUrlAuthority(win::Utf8(url));
    if (!target) {
        return WithNotes(direct, "not an http or https URL");
    }
    const WinHttpApi& api = WinHttp();
    if (!api.loaded()) {
        return WithNotes(direct, "no winhttp.dll");
    }
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    const BOOL read = api.GetIEProxyConfigForCurrentUser(&config);
    const DWORD readError = read ? 0 : GetLastError();
    const win::GlobalText pacUrl(config.lpszAutoConfigUrl);
    const win::GlobalText proxy(config.lpszProxy);
    const win::GlobalText bypass(config.lpszProxyBypass);
    if (!read) {
        return WithNotes(direct, "settings: error " + std::to_string(readError));
    }
    std::string notes;
    const DiscoveryAsk ask{config.fAutoDetect != FALSE,
                           pacUrl ? std::wstring_view(pacUrl.get()) : std::wstring_view()};
    if (std::optional<transfer::RoutePlan> found = Discover(url, *target, ask, discovery, notes)) {
        return WithNotes(std::move(*found), notes);
    }
    // As on Windows, the manual settings serve when discovery is not set or gives no answer.
    return WithNotes(
        transfer::ManualPlan(Utf8(proxy), Utf8(bypass), target->host, target->port, target->secure),
        notes);
}

namespace {

// Made once and never freed: the prefetch thread may still hold it while the process ends.
struct Prefetch {
    std::wstring url;
    ProxyDiscovery discovery;
    win::UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    transfer::RoutePlan plan;  // written before `done` is set, read only after
};
std::atomic<Prefetch*> g_prefetch{nullptr};

DWORD WINAPI RunPrefetch(LPVOID param) {
    auto* p = static_cast<Prefetch*>(param);
    p->plan = RoutesFor(p->url, p->discovery);
    SetEvent(p->done.get());
    return 0;
}

}  // namespace

void PrefetchRoutes(std::wstring_view url, const ProxyDiscovery& discovery) {
    auto* p = new (std::nothrow) Prefetch;
    if (p != nullptr) {
        p->url = url;
        p->discovery = discovery;
    }
    Prefetch* expected = nullptr;
    if (p == nullptr || !p->done.valid() || !g_prefetch.compare_exchange_strong(expected, p)) {
        delete p;
        return;
    }
    const win::UniqueHandle thread(CreateThread(nullptr, 0, &RunPrefetch, p, 0, nullptr));
    if (!thread.valid()) {
        SetEvent(p->done.get());  // nothing coming: the plan stays empty, and is not used
    }
}

transfer::RoutePlan PrefetchedRoutesFor(std::wstring_view url, const ProxyDiscovery& discovery) {
    Prefetch* p = g_prefetch.load();
    if (p != nullptr && p->url == url) {
        HANDLE events[2] = {p->done.get(), discovery.cancel};
        const DWORD count = discovery.cancel != nullptr ? 2 : 1;
        // The lookup bounds itself by its own deadline; a second's grace for its thread.
        const auto bound = static_cast<DWORD>(p->discovery.deadline.count() + 1000);
        if (WaitForMultipleObjects(count, events, FALSE, bound) == WAIT_OBJECT_0 &&
            !p->plan.routes.empty()) {
            return p->plan;
        }
    }
    return RoutesFor(url, discovery);
}

int ProxyLookupsInFlight() {
    return g_inFlight.load();
}

}  // namespace transfer
