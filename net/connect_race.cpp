#include "net/connect_race.h"

#include <algorithm>
#include <chrono>
#include <utility>

#ifndef _WIN32
#include <poll.h>
#include <cerrno>
#endif

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

struct Attempt {
    Socket socket;
    std::size_t index = 0;
};

// Why the attempts so far failed.
struct Tally {
    int refused = 0;
    int timedOut = 0;
    int other = 0;

    void Add(int error) {
        if (IsRefused(error)) {
            ++refused;
        } else if (IsTimedOut(error)) {
            ++timedOut;
        } else {
            ++other;
        }
    }
    RaceFailure Failure() const {
        if (timedOut > 0) {
            return RaceFailure::kTimedOut;
        }
        return refused > 0 && other == 0 ? RaceFailure::kRefused : RaceFailure::kFailed;
    }
};

int MsUntil(Clock::time_point at, Clock::time_point now) {
    if (at <= now) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(at - now).count());
}

// Waits at most timeoutMs for any pending connect to end, either way; `done` marks those that
// did.
void WaitForConnects(const std::vector<Attempt>& pending, int timeoutMs, std::vector<bool>& done) {
    done.assign(pending.size(), false);
#ifdef _WIN32
    // A refused or failed connect shows in the exception set, a completed one as writable.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (const Attempt& a : pending) {
        FD_SET(a.socket.native(), &writable);
        FD_SET(a.socket.native(), &failed);
    }
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (select(0, nullptr, &writable, &failed, &tv) <= 0) {
        return;
    }
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const NativeSocket s = pending[i].socket.native();
        done[i] = FD_ISSET(s, &writable) || FD_ISSET(s, &failed);
    }
#else
    std::vector<pollfd> fds;
    fds.reserve(pending.size());
    for (const Attempt& a : pending) {
        fds.push_back({a.socket.native(), POLLOUT, 0});
    }
    // An interrupted wait ends early; the caller's loop measures the time again.
    if (poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs) <= 0) {
        return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        done[i] = fds[i].revents != 0;
    }
#endif
}

}  // namespace

std::vector<Endpoint> InterleaveFamilies(const std::vector<Endpoint>& endpoints) {
    std::vector<int> families;  // in the order they first appear
    for (const Endpoint& e : endpoints) {
        if (std::find(families.begin(), families.end(), e.family()) == families.end()) {
            families.push_back(e.family());
        }
    }
    std::vector<std::size_t> cursor(families.size(), 0);
    std::vector<Endpoint> ordered;
    const std::size_t count = std::min(endpoints.size(), kMaxRaceAddresses);
    while (ordered.size() < count) {
        for (std::size_t f = 0; f < families.size() && ordered.size() < count; ++f) {
            std::size_t& at = cursor[f];
            while (at < endpoints.size() && endpoints[at].family() != families[f]) {
                ++at;
            }
            if (at < endpoints.size()) {
                ordered.push_back(endpoints[at++]);
            }
        }
    }
    return ordered;
}

std::vector<Endpoint> RaceOrder(const AddressList& list) {
    std::vector<Endpoint> endpoints;
    for (const addrinfo* entry = list.first(); entry != nullptr; entry = entry->ai_next) {
        Endpoint e;
        if (ToEndpoint(*entry, e)) {
            endpoints.push_back(e);
        }
    }
    return InterleaveFamilies(endpoints);
}

RaceResult ConnectRace(const std::vector<Endpoint>& endpoints, int timeoutMs, int attemptDelayMs) {
    RaceResult result;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
    std::vector<Attempt> pending;
    std::vector<bool> done;
    Tally tally;
    std::size_t next = 0;
    Clock::time_point nextStart = start;
    // The winner, made blocking again; false (and counted) when that fails.
    const auto win = [&](Socket& socket, std::size_t index) {
        if (!socket.SetBlocking(true)) {
            tally.Add(LastError());
            return false;
        }
        result.socket = std::move(socket);
        result.winner = index;
        return true;
    };
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            break;
        }
        if (next < endpoints.size() && (pending.empty() || now >= nextStart)) {
            const std::size_t index = next++;
            ++result.attempts;
            Socket socket(endpoints[index]);
            if (!socket.valid()) {
                tally.Add(LastError());
                continue;
            }
            switch (socket.StartConnect(endpoints[index])) {
                case Socket::ConnectStart::kConnected:
                    if (win(socket, index)) {
                        return result;
                    }
                    break;
                case Socket::ConnectStart::kPending:
                    pending.push_back({std::move(socket), index});
                    nextStart = now + std::chrono::milliseconds(attemptDelayMs);
                    break;
                case Socket::ConnectStart::kFailed:
                    tally.Add(LastError());
                    break;
            }
            continue;
        }
        if (pending.empty()) {
            break;  // every address tried, every attempt failed
        }
        int waitMs = MsUntil(deadline, now);
        if (next < endpoints.size()) {
            waitMs = std::min(waitMs, MsUntil(nextStart, now));
        }
        WaitForConnects(pending, waitMs, done);
        for (std::size_t i = 0; i < pending.size();) {
            if (!done[i]) {
                ++i;
                continue;
            }
            const int error = pending[i].socket.ConnectError();
            if (error == 0) {
                if (win(pending[i].socket, pending[i].index)) {
                    return result;  // the attempts still pending close with `pending`
                }
            } else {
                tally.Add(error);
            }
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            done.erase(done.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // The bound ran out for every attempt still pending and every address not yet tried.
    tally.timedOut += static_cast<int>(pending.size() + (endpoints.size() - next));
    result.failure = tally.Failure();
    return result;
}

}  // namespace net
