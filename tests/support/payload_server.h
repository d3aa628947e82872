// A loopback HTTP peer that answers by path, each connection on a thread of its own, with a
// scripted fault per attempt (a cut, a stall, any status), and records what each request asked
// for and when: for retry, resume and concurrency tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"

namespace testing_support {

// One answer: `bytes` as they stand (status line, header block, body), sent after `delayMs`.
struct Reply {
    std::string bytes;
    int delayMs = 0;
    // Sends only this many bytes, then cuts the connection with a reset, once the client has
    // had a moment to read them (kAll: all of them, then an orderly close).
    std::size_t cutAt = kAll;
    // After the bytes sent, holds the connection this long without sending (a stall), before the
    // close or the reset.
    int holdMs = 0;
    // Before the bytes from this one on are sent (kAll: never), `pause` runs: a wait, bounded
    // by the test, for something that must happen while this answer is under way.
    std::size_t pauseAt = kAll;
    std::function<void()> pause = {};
    static constexpr std::size_t kAll = static_cast<std::size_t>(-1);
};

// What one request asked for, as received.
struct Seen {
    std::string path;
    std::string range;                            // the Range header's value, "" when absent
    std::string ifRange;                          // the If-Range header's value, "" when absent
    std::chrono::steady_clock::time_point start;  // request received
    std::chrono::steady_clock::time_point end;    // connection closed by us
};

class PayloadServer {
  public:
    explicit PayloadServer(const std::string& address);
    ~PayloadServer();
    PayloadServer(const PayloadServer&) = delete;
    PayloadServer& operator=(const PayloadServer&) = delete;

    bool listening() const { return listener_.valid(); }

    // The n-th request for `path` gets replies[n]; requests beyond the list, or for a path not
    // set, get a 404. Set before Start.
    void Set(const std::string& path, std::vector<Reply> replies);
    // Or the reply made for each request of `path` as it comes (`n`: how many came before):
    // for answers that depend on the Range asked for. Set before Start.
    using Responder = std::function<Reply(const Seen& request, std::size_t n)>;
    void SetResponder(const std::string& path, Responder responder);
    // The most connections it served at once.
    int mostAtOnce() const { return mostAtOnce_; }
    void Start();
    // Stops accepting and waits (bounded by each reply's own delays) for the connections.
    void Stop();

    // The requests so far, in the order they arrived.
    std::vector<Seen> seen() const;
    std::vector<Seen> seen(const std::string& path) const;

  private:
    void Accept();
    void Serve(net::Socket peer);

    net::WinsockSession winsock_;
    net::Socket listener_;
    std::map<std::string, std::vector<Reply>> replies_;
    std::map<std::string, Responder> responders_;
    std::atomic<int> atOnce_{0};
    std::atomic<int> mostAtOnce_{0};
    std::map<std::string, std::size_t> served_;
    std::vector<Seen> seen_;
    mutable std::mutex lock_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};

// A 200 with Content-Length, the given extra header lines (each ending in CR LF), and the body.
std::string Ok200(const std::string& body, const std::string& headers = "");
// A 206 for bytes [from, end of body) of `body`, with its Content-Range and Content-Length.
std::string Partial206(const std::string& body, std::size_t from, const std::string& headers = "");
// A status without a body, e.g. Status("503 Service Unavailable", "Retry-After: 1\r\n").
std::string Status(const std::string& statusText, const std::string& headers = "");

}  // namespace testing_support
