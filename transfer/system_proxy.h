// The user's proxy for a download URL, found the way Windows' own HTTP stack finds it: the
// current user's Internet settings, then auto-detection and the PAC script when they are set
// (each on a thread of its own, within a deadline of ours), the manual proxy with its bypass
// list otherwise. winhttp.dll is taken from System32 at run time, never imported: it is not a
// KnownDLL, so an import would be looked for beside the exe first.
#pragma once

#include <windows.h>

#include <chrono>
#include <string_view>

#include "transfer/proxy_rules.h"

namespace transfer {

// How long auto-detection and the PAC script together may take before the manual settings
// are used instead. A PAC server that accepts and never answers holds WinHTTP's call for ever,
// so the bound is ours; 10 s leaves room for a slow WPAD search (DHCP, then DNS) and a script
// fetched across a slow link.
inline constexpr std::chrono::milliseconds kProxyDiscoveryDeadline{10000};

struct ProxyDiscovery {
    std::chrono::milliseconds deadline = kProxyDiscoveryDeadline;
    // An event that, once set, ends the wait at once (the install ended); null for none.
    HANDLE cancel = nullptr;
};

// The routes to try for `url` (an http:// URL), in order, and how they were found:
// - auto-detection (WPAD) when the settings ask for it, then the PAC script (AutoConfigURL):
//   the first that answers decides ("auto-detect", "pac"): the proxies it names, then direct;
//   the manual bypass list does not apply to its answer;
// - when neither is set, or both fail or miss the deadline, the manual proxy: "manual" (the
//   proxy, then direct) or "bypass" (direct alone, the host is in the bypass list);
// - "direct" when no proxy is set.
// What failed on the way follows in parentheses ("manual (pac: error 12167)", "direct
// (auto-detect: timed out)"). A source whose earlier lookup is still running past its deadline
// is not asked again while it runs ("pac: still pending"), so a script server that never
// answers costs one deadline per process, not one per file. Never fails: without winhttp.dll,
// or for a URL that is not http://, the plan is direct. Safe from any thread.
transfer::RoutePlan RoutesFor(std::wstring_view url, const ProxyDiscovery& discovery = {});

// Starts RoutesFor(url) on a thread of its own at once, so that the answer (auto-detection, a PAC
// script) is ready by the time the install asks for it instead of holding up its start. At most
// one per process; a later call does nothing.
void PrefetchRoutes(std::wstring_view url, const ProxyDiscovery& discovery = {});
// The prefetched answer for `url` (waited for within the discovery's deadline, or until its
// cancel event), or RoutesFor(url) when none was started for that URL or it did not come.
transfer::RoutePlan PrefetchedRoutesFor(std::wstring_view url,
                                        const ProxyDiscovery& discovery = {});

// Discovery lookups whose thread has not finished, the ones given up on included (tests: a
// lookup given up on ends, and frees what it holds, once WinHTTP's call returns).
int ProxyLookupsInFlight();

}  // namespace transfer
