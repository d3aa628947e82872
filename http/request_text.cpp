#include "http/request_text.h"

#include <cstdint>
#include <cstdio>

#include "http/field_values.h"

namespace http {

namespace {

constexpr char kRequestFormat[] =
    "GET %s HTTP/1.1\r\nHost:%s\r\nAccept:application/octet-stream\r\nConnection:close\r\n\r\n";
constexpr char kConnectFormat[] = "CONNECT %s:%u HTTP/1.1\r\nHost:%s:%u\r\n\r\n";
// A resumed request asks for the rest, and only of the version it holds the start of
// (RFC 9110 14.2, 13.1.5); the fields go before the empty line that ends the request.
constexpr char kRangeFormat[] = "Range: bytes=%lld-\r\nIf-Range: %s\r\n\r\n";
// A run of blocks, each checked against its own pinned digest: that range alone, and under no
// validator (no other version passes the blocks' digests).
constexpr char kBlocksFormat[] = "Range: bytes=%lld-%lld\r\n\r\n";
// Room for those fields beyond a request that fits kRequestBufferSize.
constexpr std::size_t kRangeFieldsSize = 256;

// Host as sent: the host, and the port when it is not the scheme's own (RFC 9110 7.2); an IPv6
// address in brackets, as in a URL.
std::string Bracketed(const std::string& host) {
    return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

std::string Authority(const Target& target) {
    const std::string host = Bracketed(target.host);
    const bool own = target.port == 0 || target.port == (target.secure ? 443 : 80);
    return own ? host : host + ":" + std::to_string(target.port);
}

// The Range field of a run of blocks, [offset, end), before the empty line.
Cause AddBlocksRange(const Request& request, char (&text)[kRequestBufferSize + kRangeFieldsSize],
                     std::size_t& length) {
    if (request.end <= request.offset || !request.ifRange.empty() ||
        (request.expectedSize >= 0 && request.end > request.expectedSize)) {
        return Cause::kRefusedInput;
    }
    length -= 2;  // the field goes before the empty line
    const std::size_t room = sizeof text - length;
    const int field =
        std::snprintf(text + length, room, kBlocksFormat, static_cast<long long>(request.offset),
                      static_cast<long long>(request.end - 1));
    if (field < 0 || static_cast<std::size_t>(field) >= room) {
        return Cause::kRefusedInput;
    }
    length += static_cast<std::size_t>(field);
    return Cause::kOk;
}

// The request text for one route, or why it cannot be sent (nothing is then sent at all).
Cause FormatRequest(const Request& request, const ProxyRoute& route,
                    char (&text)[kRequestBufferSize + kRangeFieldsSize], std::size_t& length) {
    const Target& where = request.target;
    if (where.host.empty() || where.path.empty() || request.offset < 0 ||
        where.host.find_first_of(" \t\r\n/") != std::string::npos ||
        where.path.find_first_of(" \t\r\n") != std::string::npos) {
        return Cause::kRefusedInput;
    }
    // RFC 9112 3.2.2: a proxy is sent the absolute form of the target; through a tunnel the
    // request is the server's own.
    const std::string target =
        route.direct() || where.secure ? where.path : "http://" + Authority(where) + where.path;
    const int base = std::snprintf(text, kRequestBufferSize, kRequestFormat, target.c_str(),
                                   Authority(where).c_str());
    if (base < 0 || static_cast<std::size_t>(base) >= kRequestBufferSize) {
        return Cause::kRefusedInput;
    }
    length = static_cast<std::size_t>(base);
    if (request.end > 0) {
        return AddBlocksRange(request, text, length);
    }
    if (request.offset == 0) {
        return Cause::kOk;
    }
    std::int64_t date = 0;
    const bool validator =
        IsStrongEntityTag(request.ifRange) ||
        (!request.ifRange.starts_with('"') && ParseHttpDate(request.ifRange, UnixNow(), date));
    if (!validator || (request.expectedSize >= 0 && request.offset >= request.expectedSize)) {
        return Cause::kRefusedInput;
    }
    length -= 2;  // the fields go before the empty line
    const std::size_t room = sizeof text - length;
    const int fields =
        std::snprintf(text + length, room, kRangeFormat, static_cast<long long>(request.offset),
                      request.ifRange.c_str());
    if (fields < 0 || static_cast<std::size_t>(fields) >= room) {
        return Cause::kRefusedInput;
    }
    length += static_cast<std::size_t>(fields);
    return Cause::kOk;
}

}  // namespace

RouteList RoutesOf(const Request& request) {
    return request.routes.empty() ? RouteList{ProxyRoute{}} : request.routes;
}

unsigned PortOf(const Request& request) {
    return request.target.port != 0 ? request.target.port : request.target.secure ? 443u : 80u;
}

Cause FormatRequest(const Request& request, const ProxyRoute& route, std::string& out) {
    char text[kRequestBufferSize + kRangeFieldsSize];
    std::size_t length = 0;
    const Cause cause = FormatRequest(request, route, text, length);
    if (cause == Cause::kOk) {
        out.assign(text, length);
    }
    return cause;
}

Cause FormatRequests(const Request& request, std::vector<std::string>& texts) {
    texts.clear();
    for (const ProxyRoute& route : RoutesOf(request)) {
        texts.emplace_back();
        const Cause cause = FormatRequest(request, route, texts.back());
        if (cause != Cause::kOk) {
            return cause;
        }
    }
    return Cause::kOk;
}

Cause FormatConnect(const Request& request, std::string& out) {
    char text[kRequestBufferSize];
    const unsigned port = PortOf(request);
    const std::string host = Bracketed(request.target.host);
    const int n =
        std::snprintf(text, sizeof text, kConnectFormat, host.c_str(), port, host.c_str(), port);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text) {
        return Cause::kRefusedInput;
    }
    out.assign(text, static_cast<std::size_t>(n));
    return Cause::kOk;
}

}  // namespace http
