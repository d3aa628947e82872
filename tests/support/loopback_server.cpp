#include "support/loopback_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#endif

namespace testing_support {

namespace {

constexpr int kAcceptWaitMs = 5000;

bool WaitReadable(net::NativeSocket s, int timeoutMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return select(static_cast<int>(s) + 1, &readable, nullptr, nullptr, &tv) > 0;
}

}  // namespace

std::string LoopbackBlock::Address(int n) const {
    return "127." + std::to_string(range) + "." + std::to_string(block) + "." + std::to_string(n);
}

LoopbackServer::LoopbackServer(const std::string& address) : address_(address) {
    listener_ = ListenOnPort80(address, 4);
}

net::Socket ListenOnPort80(const std::string& address, int backlog) {
    net::Socket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s.valid()) {
        return {};
    }
#ifndef _WIN32
    const int on = 1;
    setsockopt(s.native(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(80);
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
        bind(s.native(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(s.native(), backlog) != 0) {
        return {};
    }
    return s;
}

LoopbackServer::~LoopbackServer() {
    Finish();
}

void LoopbackServer::Start(Script script) {
    std::vector<Script> scripts;
    scripts.push_back(std::move(script));
    Start(std::move(scripts));
}

void LoopbackServer::Start(std::vector<Script> scripts) {
    thread_ = std::thread([this, scripts = std::move(scripts)] {
        for (const Script& script : scripts) {
            if (!Serve(script)) {
                return;
            }
        }
    });
}

std::string LoopbackServer::Finish() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return request_;
}

bool LoopbackServer::Serve(const Script& script) {
    if (!listener_.valid() || !WaitReadable(listener_.native(), kAcceptWaitMs)) {
        return false;
    }
    net::Socket peer(accept(listener_.native(), nullptr, nullptr));
    if (!peer.valid()) {
        return false;
    }
    accepted_ = true;
    ++connections_;
    const std::size_t start = request_.size();
    peer.SetIoTimeout(kAcceptWaitMs);
    char buffer[4096];
    while (!script.speakFirst && request_.find("\r\n\r\n", start) == std::string::npos &&
           request_.size() - start < 64 * 1024) {
        const long n = peer.Receive(buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        request_.append(buffer, static_cast<std::size_t>(n));
    }
    requests_.push_back(request_.substr(start));
    for (const Step& step : script.steps) {
        if (step.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
        }
        if (!peer.SendAll(step.bytes.data(), step.bytes.size())) {
            return true;
        }
        if (step.reset) {
            // An abortive close: the peer gets a reset, not an orderly end of the stream.
            linger abort{};
            abort.l_onoff = 1;
            abort.l_linger = 0;
            setsockopt(peer.native(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                       sizeof abort);
            return true;
        }
    }
    if (script.holdOpen) {
        peer.SetIoTimeout(script.holdMs);
        while (peer.Receive(buffer, sizeof buffer) > 0) {
        }
    }
    return true;
}

DroppingAddress::DroppingAddress(const std::string& host) {
    if (!net::MakeEndpoint(host.c_str(), 80, endpoint_)) {
        return;
    }
    net::Socket listener(endpoint_);
    if (!listener.valid() ||
        bind(listener.native(), reinterpret_cast<const sockaddr*>(&endpoint_.address),
             endpoint_.length) != 0 ||
        listen(listener.native(), 0) != 0) {
        return;
    }
    net::Socket filler(endpoint_);
    if (!filler.valid() ||
        connect(filler.native(), reinterpret_cast<const sockaddr*>(&endpoint_.address),
                static_cast<int>(endpoint_.length)) != 0) {
        return;
    }
    listener_ = std::move(listener);
    filler_ = std::move(filler);
}

void DroppingAddress::MakeRoom() {
    accepted_ = net::Socket(accept(listener_.native(), nullptr, nullptr));
    // Closed with a reset: a close of ours first would keep the address in TIME_WAIT, and the
    // next run could not listen there for a minute.
    const linger abort{1, 0};
    setsockopt(accepted_.native(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
               sizeof abort);
}

std::string Response200(const std::string& headers, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
           "\r\n" + body;
}

std::string FieldValue(const std::string& head, const std::string& name) {
    const std::string end = head.substr(0, head.find("\r\n\r\n"));
    for (std::size_t at = 0; at < end.size();) {
        const std::size_t next = std::min(end.find("\r\n", at), end.size());
        const std::string line = end.substr(at, next - at);
        at = next + 2;
        const std::size_t colon = line.find(':');
        if (colon != name.size()) {
            continue;
        }
        bool same = true;
        for (std::size_t i = 0; i < colon; ++i) {
            same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                               std::tolower(static_cast<unsigned char>(name[i]));
        }
        if (same) {
            return line.substr(line.find_first_not_of(' ', colon + 1) == std::string::npos
                                   ? line.size()
                                   : line.find_first_not_of(' ', colon + 1));
        }
    }
    return {};
}

}  // namespace testing_support
