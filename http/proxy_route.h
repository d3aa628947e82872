// The way a request takes to the server: straight, or through an HTTP proxy. Which ways to try,
// and in what order, is the transfer's choice (transfer/proxy_rules.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// One way to the server: through the HTTP proxy at host:port, or directly when host is empty.
struct ProxyRoute {
    std::string host;  // a name or an address, IPv6 without brackets; empty: direct
    std::uint16_t port = 0;

    bool direct() const { return host.empty(); }
    bool operator==(const ProxyRoute&) const = default;
};

// Routes in the order they are to be tried.
using RouteList = std::vector<ProxyRoute>;

// "direct", or "proxy HOST:PORT" ("proxy [ADDR]:PORT" for IPv6), for the log.
std::string DescribeRoute(const ProxyRoute& route);

// The host as a URL writes it: an IPv6 address (any host with a colon) in brackets.
std::string UrlHost(std::string_view host);

}  // namespace http
