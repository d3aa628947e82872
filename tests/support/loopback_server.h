// A scripted HTTP peer on one loopback address, port 80, for client tests.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"

namespace testing_support {

struct Step {
    std::string bytes;
    int delayMs = 0;     // pause before sending these bytes
    bool reset = false;  // then end the connection with a reset (SO_LINGER 0, then close)
};

struct Script {
    std::vector<Step> steps;
    // Keep the connection open after the last step until the client closes it (at most
    // holdMs), to show whether the client waits for a close it should not need.
    bool holdOpen = false;
    int holdMs = 10000;
    // Send the steps without waiting for a request's head first (a peer that is no HTTP
    // server: what it is sent is taken in only while it holds the connection open).
    bool speakFirst = false;
};

class LoopbackServer {
  public:
    explicit LoopbackServer(const std::string& address);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool listening() const { return listener_.valid(); }
    const std::string& address() const { return address_; }

    // Serves one connection with the script on a thread of its own.
    void Start(Script script);
    // Serves one connection per script, in turn.
    void Start(std::vector<Script> scripts);
    // Waits for that thread; returns the request bytes the client sent (all connections').
    std::string Finish();
    // The request of each connection served, in turn (valid after Finish).
    const std::vector<std::string>& requests() const { return requests_; }
    // How many connections were served (valid after Finish).
    int connections() const { return connections_; }
    // Whether a client connected (valid after Finish).
    bool accepted() const { return accepted_; }

  private:
    bool Serve(const Script& script);

    std::string address_;
    net::WinsockSession winsock_;
    net::Socket listener_;
    std::thread thread_;
    std::string request_;
    std::vector<std::string> requests_;
    std::atomic<bool> accepted_{false};
    std::atomic<int> connections_{0};
};

// A test file's own block of loopback addresses, 127.<range>.<block>.<n>. Servers of tests run
// side by side never collide as long as each file keeps a block no other uses.
struct LoopbackBlock {
    int range;  // the suite's
    int block;  // the file's
    std::string Address(int n) const;
};

// The range of the suites built both ways (net/, http/): 127.41.x.y natively, 127.42.x.y in the
// Windows build, so that the two builds' suites may run at once.
#ifdef _WIN32
inline constexpr int kPortableRange = 42;
#else
inline constexpr int kPortableRange = 41;
#endif

// A listening TCP socket on `address` (IPv4), port 80; not valid when it cannot be had (the
// address taken).
net::Socket ListenOnPort80(const std::string& address, int backlog);

// An address (port 80) whose every connect goes unanswered, as if the network dropped it: its
// listener has a full accept queue (one connection, never accepted, with a backlog of 0), and
// Linux drops a SYN it has no room for. (Windows answers it with a reset instead; these tests
// run on Linux and under Wine on Linux.)
class DroppingAddress {
  public:
    explicit DroppingAddress(const std::string& host);
    bool ready() const { return listener_.valid(); }
    const net::Endpoint& endpoint() const { return endpoint_; }
    // Takes the filler off the accept queue: the next SYN that comes (a dropped one sent again,
    // a second after the first) connects.
    void MakeRoom();

  private:
    net::WinsockSession winsock_;
    net::Endpoint endpoint_;
    net::Socket listener_;
    net::Socket accepted_;
    net::Socket filler_;
};

// A 200 answer with the given extra header lines (each ending in CR LF) and body.
std::string Response200(const std::string& headers, const std::string& body);

// The value of a field in a request or answer head ("" when absent); the name is matched
// ignoring case, the value is given without the blanks after the colon.
std::string FieldValue(const std::string& head, const std::string& name);

}  // namespace testing_support
