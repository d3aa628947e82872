// Fuzzes the proxy rules: a PAC script's answer comes from the network. Every route read from
// any text must be one the client can use as it stands (a host without separators or
// credentials, a port in 1..65535, no repeats), and must read back the same from its own form.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "transfer/proxy_rules.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void CheckRoute(const http::ProxyRoute& route) {
    if (route.direct()) {
        Check(route.port == 0);
        return;
    }
    Check(route.port != 0);
    for (const char c : route.host) {
        Check(static_cast<unsigned char>(c) > 0x20 && c != '@' && c != '/' && c != ';' &&
              c != '[' && c != ']');
    }
    // "proxy HOST:PORT" read back as a proxy list gives the route again.
    const std::string described = http::DescribeRoute(route);
    const http::RouteList again = transfer::ParseProxyList(described.substr(6));
    Check(again.size() == 1 && again[0] == route);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string host = input.ConsumeRandomLengthString(64);
    const auto port = input.ConsumeIntegral<std::uint16_t>();
    const std::string bypass = input.ConsumeRandomLengthString(256);
    const std::string text = input.ConsumeRemainingBytesAsString();

    const http::RouteList routes = transfer::ParseProxyList(text);
    for (std::size_t i = 0; i < routes.size(); ++i) {
        CheckRoute(routes[i]);
        for (std::size_t j = 0; j < i; ++j) {
            Check(!(routes[i] == routes[j]));
        }
    }
    transfer::Bypassed(bypass, host, port);
    if (const auto authority = transfer::HttpUrlAuthority(text)) {
        Check(!authority->host.empty() && authority->port != 0);
    }
    const transfer::RoutePlan plan = transfer::ManualPlan(text, bypass, host, port);
    Check(!plan.routes.empty() && plan.routes.back().direct());
    return 0;
}
