#include "http/proxy_route.h"

namespace http {

std::string UrlHost(std::string_view host) {
    if (host.find(':') == std::string_view::npos) {
        return std::string(host);
    }
    std::string out = "[";
    out += host;
    out += ']';
    return out;
}

std::string DescribeRoute(const ProxyRoute& route) {
    if (route.direct()) {
        return "direct";
    }
    return "proxy " + UrlHost(route.host) + ":" + std::to_string(route.port);
}

}  // namespace http
