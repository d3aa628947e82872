// Waking a receive blocked on a socket from another thread, as the install's signal does when
// the installer closes: the peer read the request and never answers, so only the wake ends the
// wait (the receive's own bound is far longer than the test's).
//
// Natively and under Wine a shutdown alone wakes a blocked receive, so the Interrupt rows pass
// there with or without the cancel that Interrupt adds on Windows. What only Windows shows is
// that a shutdown alone may leave the receive blocked; the CancelPendingIo row shows, under
// Wine, that the cancel by itself wakes it, which is what Windows needs.
#include "net/socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "http/cancel_signal.h"
#include "support/loopback_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::LoopbackBlock;
using testing_support::LoopbackServer;
using testing_support::Script;

constexpr LoopbackBlock kServers{testing_support::kPortableRange, 4};
// The receive's own bound: far beyond what the wake may take.
constexpr int kReceiveBoundMs = 20000;
// How long a woken receive may take to return, generous for a loaded machine.
constexpr auto kWakeBound = std::chrono::milliseconds(3000);

// A connected, blocking socket whose request the server has read; it answers nothing.
net::Socket ConnectSilent(const LoopbackServer& server) {
    net::Endpoint at;
    EXPECT_TRUE(net::MakeEndpoint(server.address().c_str(), 80, at));
    net::Socket sock(at);
    EXPECT_TRUE(sock.valid());
    EXPECT_EQ(connect(sock.native(), reinterpret_cast<const sockaddr*>(&at.address), at.length), 0);
    EXPECT_TRUE(sock.SetIoTimeout(kReceiveBoundMs));
    const char request[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_TRUE(sock.SendAll(request, sizeof request - 1));
    return sock;
}

struct Woken {
    long received = 1;
    Clock::duration afterWake{};
};

// Blocks a receive on `sock` on a thread of its own, then wakes it with `wake`, again every
// 100 ms until it returns (a wake that came before the receive blocked wakes nothing).
template <typename Wake>
Woken BlockThenWake(net::Socket& sock, Wake wake) {
    std::atomic<bool> returned{false};
    long received = 1;
    Clock::time_point returnedAt{};
    std::thread receiver([&] {
        char buffer[256];
        received = sock.Receive(buffer, sizeof buffer);
        returnedAt = Clock::now();
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Clock::time_point woken = Clock::now();
    while (!returned && Clock::now() - woken < kWakeBound) {
        wake(sock.native());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!returned) {
        // Not woken (the row fails on the time): ended some other way, at the latest by the
        // receive's own bound.
        net::Interrupt(sock.native());
    }
    receiver.join();
    return {received, returnedAt - woken};
}

TEST(SocketInterrupt, WakesAReceiveBlockedOnASilentServer) {
    const struct {
        const char* label;
        void (*wake)(net::NativeSocket);
    } cases[] = {
        {"Interrupt", [](net::NativeSocket s) { net::Interrupt(s); }},
        {"the install's cancel signal",
         [](net::NativeSocket s) {
             http::CancelSignal signal;
             ASSERT_TRUE(signal.Register(s));
             signal.Cancel();
             signal.Unregister(s);
         }},
#ifdef _WIN32
        {"CancelPendingIo alone",
         [](net::NativeSocket s) { EXPECT_TRUE(net::CancelPendingIo(s)); }},
#endif
    };
    int n = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LoopbackServer server(kServers.Address(n++));
        ASSERT_TRUE(server.listening());
        Script silent;
        silent.holdOpen = true;
        silent.holdMs = kReceiveBoundMs + 5000;
        server.Start(silent);
        net::Socket sock = ConnectSilent(server);
        const Woken w = BlockThenWake(sock, c.wake);
        EXPECT_LE(w.received, 0) << "the receive was not woken, or got bytes";
        EXPECT_LT(w.afterWake, kWakeBound);
        sock.reset();
        server.Finish();
    }
}

// Interrupted once, a socket fails every later receive at once: a call that starts after the
// signal never waits either.
TEST(SocketInterrupt, ALaterReceiveFailsAtOnce) {
    LoopbackServer server(kServers.Address(10));
    ASSERT_TRUE(server.listening());
    Script silent;
    silent.holdOpen = true;
    silent.holdMs = kReceiveBoundMs + 5000;
    server.Start(silent);
    net::Socket sock = ConnectSilent(server);
    net::Interrupt(sock.native());
    const Clock::time_point start = Clock::now();
    char buffer[256];
    EXPECT_LE(sock.Receive(buffer, sizeof buffer), 0);
    EXPECT_LT(Clock::now() - start, kWakeBound);
    sock.reset();
    server.Finish();
}

}  // namespace
