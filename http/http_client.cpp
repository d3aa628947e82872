#include "http/http_client.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

#include "http/output_file.h"
#include "http/response_head.h"
#include "http/socket.h"

namespace http {

namespace {

constexpr char kRequestFormat[] =
    "GET %s HTTP/1.1\r\nHost:%s\r\nAccept:application/octet-stream\r\nConnection:close\r\n\r\n";

// Receives the response and writes its body; returns the body length or 0.
std::int32_t ReceiveBody(net::Socket& sock, OutputFile& file) {
    std::unique_ptr<char[]> buffer(new char[kReceiveBufferSize]);
    HeaderBlockCollector collector;
    BodyPlan plan;
    long n = 0;
    std::size_t headerBytes = 0;
    for (;;) {
        n = sock.Receive(buffer.get(), kReceiveBufferSize);
        if (n <= 0) {
            return 0;
        }
        const auto status =
            collector.Feed(std::string_view(buffer.get(), static_cast<std::size_t>(n)), headerBytes);
        if (status == HeaderBlockCollector::Status::kTooLarge) {
            return 0;
        }
        if (status == HeaderBlockCollector::Status::kComplete) {
            plan = PlanBody(collector.block());
            break;
        }
    }
    if (plan.kind == BodyPlan::Kind::kRefuse) {
        return 0;
    }

    // RFC 9112 6.3: with Content-Length exactly that many bytes are the body; without it
    // (and with Connection: close) the body ends when the server closes.
    const bool bounded = plan.kind == BodyPlan::Kind::kContentLength;
    std::int64_t total = 0;
    const char* data = buffer.get() + headerBytes;
    std::size_t avail = static_cast<std::size_t>(n) - headerBytes;
    for (;;) {
        if (bounded) {
            avail = std::min<std::size_t>(avail, static_cast<std::size_t>(plan.length - total));
        } else if (INT32_MAX - total < static_cast<std::int64_t>(avail)) {
            return 0;  // the count could not be reported
        }
        if (avail > 0 && !file.Write(data, avail)) {
            return 0;
        }
        total += static_cast<std::int64_t>(avail);
        if (bounded && total == plan.length) {
            return plan.length;
        }
        n = sock.Receive(buffer.get(), kReceiveBufferSize);
        if (n == 0 && !bounded) {
            return static_cast<std::int32_t>(total);
        }
        if (n <= 0) {
            return 0;
        }
        data = buffer.get();
        avail = static_cast<std::size_t>(n);
    }
}

}  // namespace

std::int32_t GetToFile(const char* host, const char* path, const char* localFile,
                       int timeoutMs) {
    if (host == nullptr || path == nullptr || localFile == nullptr) {
        return 0;
    }
    char request[kRequestBufferSize];
    const int requestLen = std::snprintf(request, sizeof request, kRequestFormat, path, host);
    if (requestLen < 0 || static_cast<std::size_t>(requestLen) >= sizeof request) {
        return 0;  // refused before any traffic
    }

    net::AddressList addresses = net::Resolve(host, "80");
    if (!addresses) {
        return 0;
    }
    // Only the first address is tried.
    const addrinfo& first = *addresses.first();
    net::Socket sock(first);
    if (!sock.valid() || !sock.Connect(first, timeoutMs)) {
        return 0;
    }
    addresses.reset();
    if (!sock.SetIoTimeout(timeoutMs) ||
        !sock.SendAll(request, static_cast<std::size_t>(requestLen))) {
        return 0;
    }

    // Declared after the socket, so the file is closed first on every path.
    OutputFile file;
    if (!file.Open(localFile)) {
        return 0;
    }
    const std::int32_t result = ReceiveBody(sock, file);
    const bool closed = file.Close();
    return closed ? result : 0;
}

}  // namespace http

std::int32_t HttpGetToFile(const char* host, const char* path, const char* localFile) {
    return http::GetToFile(host, path, localFile, http::kIoTimeoutMs);
}
