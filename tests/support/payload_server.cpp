#include "support/payload_server.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#endif

#include "support/loopback_server.h"

namespace testing_support {

namespace {

constexpr int kWaitMs = 100;          // each wait of the accept loop, so Stop is seen soon
constexpr int kRequestWaitMs = 5000;  // a client that sends no request in this is dropped
// Each send ends within this even when the client has gone without its close reaching us (under
// Wine a send to a socket the client shut down and closed could otherwise wait for ever), so
// Stop is bounded; far above any answer a test's client reads.
constexpr int kSendWaitMs = 10000;
// Windows, and Wine from 10, drop the bytes a client has not read yet when a reset comes: a cut
// waits this long first, so that the client has read what it was sent, as over a real link,
// where the reset comes a round trip after the bytes.
constexpr int kCutSettleMs = 50;

bool Readable(net::NativeSocket s, int ms) {
#ifdef _WIN32
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &tv) > 0;
#else
    pollfd p{s, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
#endif
}

// The value of header `name` (matched without regard to case) in the request head, or "".
std::string Header(const std::string& head, const char* name) {
    std::string lower = head;
    for (char& c : lower) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string key = std::string("\r\n") + name + ":";
    for (char& c : key) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::size_t at = lower.find(key);
    if (at == std::string::npos) {
        return {};
    }
    std::size_t from = at + key.size();
    while (from < head.size() && head[from] == ' ') {
        ++from;
    }
    return head.substr(from, head.find("\r\n", from) - from);
}

void ResetClose(net::Socket& s) {
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    setsockopt(s.native(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    s.reset();
}

}  // namespace

PayloadServer::PayloadServer(const std::string& address) {
    listener_ = ListenOnPort80(address, 16);
}

PayloadServer::~PayloadServer() {
    Stop();
}

void PayloadServer::Set(const std::string& path, std::vector<Reply> replies) {
    const std::lock_guard<std::mutex> hold(lock_);
    replies_[path] = std::move(replies);
}

void PayloadServer::SetResponder(const std::string& path, Responder responder) {
    const std::lock_guard<std::mutex> hold(lock_);
    responders_[path] = std::move(responder);
}

void PayloadServer::Start() {
    acceptor_ = std::thread([this] { Accept(); });
}

void PayloadServer::Stop() {
    stopping_ = true;
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    for (std::thread& t : connections_) {
        t.join();
    }
    connections_.clear();
}

void PayloadServer::Accept() {
    while (!stopping_ && listener_.valid()) {
        if (!Readable(listener_.native(), kWaitMs)) {
            continue;
        }
        net::Socket peer(accept(listener_.native(), nullptr, nullptr));
        if (peer.valid()) {
            connections_.emplace_back(
                [this, p = std::move(peer)]() mutable { Serve(std::move(p)); });
        }
    }
}

void PayloadServer::Serve(net::Socket peer) {
    std::string head;
    char buffer[4096];
    const auto begun = std::chrono::steady_clock::now();
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
        const auto waited = std::chrono::steady_clock::now() - begun;
        if (stopping_ || waited > std::chrono::milliseconds(kRequestWaitMs)) {
            return;
        }
        if (!Readable(peer.native(), kWaitMs)) {
            continue;
        }
        const long n = peer.Receive(buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
    Seen seen;
    seen.start = std::chrono::steady_clock::now();
    const std::size_t pathStart = head.find(' ') + 1;
    seen.path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
    seen.range = Header(head, "Range");
    seen.ifRange = Header(head, "If-Range");

    Reply reply{Status("404 Not Found")};
    Responder responder;
    std::size_t n = 0;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        n = served_[seen.path]++;
        const auto found = replies_.find(seen.path);
        if (found != replies_.end() && n < found->second.size()) {
            reply = found->second[n];
        }
        const auto made = responders_.find(seen.path);
        if (made != responders_.end()) {
            responder = made->second;
        }
    }
    if (responder) {
        reply = responder(seen, n);
    }
    const int now = ++atOnce_;
    for (int most = mostAtOnce_; now > most && !mostAtOnce_.compare_exchange_weak(most, now);) {
    }
    if (reply.delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
    }
    const bool cut = reply.cutAt != Reply::kAll;
    const std::size_t count = cut ? std::min(reply.cutAt, reply.bytes.size()) : reply.bytes.size();
    peer.SetIoTimeout(kSendWaitMs);
    std::size_t sent = 0;
    if (reply.pause && reply.pauseAt < count) {
        sent = peer.SendAll(reply.bytes.data(), reply.pauseAt) ? reply.pauseAt : count;
        reply.pause();
    }
    if (sent < count) {
        peer.SendAll(reply.bytes.data() + sent, count - sent);
    }
    const int holdMs = cut ? std::max(reply.holdMs, kCutSettleMs) : reply.holdMs;
    if (holdMs > 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
        // Held, but a client that gives up is let go.
        while (!stopping_ && std::chrono::steady_clock::now() < until) {
            if (Readable(peer.native(), kWaitMs) && peer.Receive(buffer, sizeof buffer) <= 0) {
                break;
            }
        }
    }
    if (cut) {
        ResetClose(peer);
    } else {
#ifdef _WIN32
        shutdown(peer.native(), SD_SEND);
#else
        shutdown(peer.native(), SHUT_WR);
#endif
        // Until the client has read everything and closed (bounded), so no unread byte turns the
        // close into a reset.
        for (int i = 0; i < 50 && !stopping_; ++i) {
            if (Readable(peer.native(), kWaitMs) && peer.Receive(buffer, sizeof buffer) <= 0) {
                break;
            }
        }
        peer.reset();
    }
    --atOnce_;
    seen.end = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> hold(lock_);
    seen_.push_back(seen);
}

std::vector<Seen> PayloadServer::seen() const {
    std::vector<Seen> out;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        out = seen_;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Seen& a, const Seen& b) { return a.start < b.start; });
    return out;
}

std::vector<Seen> PayloadServer::seen(const std::string& path) const {
    std::vector<Seen> out;
    for (const Seen& s : seen()) {
        if (s.path == path) {
            out.push_back(s);
        }
    }
    return out;
}

std::string Ok200(const std::string& body, const std::string& headers) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
           "\r\n" + body;
}

std::string Partial206(const std::string& body, std::size_t from, const std::string& headers) {
    const std::size_t size = body.size();
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
           std::to_string(size - 1) + "/" + std::to_string(size) +
           "\r\nContent-Length: " + std::to_string(size - from) + "\r\n" + headers + "\r\n" +
           body.substr(from);
}

std::string Status(const std::string& statusText, const std::string& headers) {
    return "HTTP/1.1 " + statusText + "\r\nContent-Length: 0\r\n" + headers + "\r\n";
}

}  // namespace testing_support
