#include "net/connect_race.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "net/deadline.h"

#ifndef _WIN32
#include <poll.h>
#include <cerrno>
#endif

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// A connect under way, of route `group`'s address `index`.
struct Pending {
    Socket socket;
    std::size_t group = 0;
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

// Waits at most timeoutMs for any pending connect to end, either way; `done` marks those that
// did.
void WaitForConnects(const std::vector<Pending>& pending, int timeoutMs, std::vector<bool>& done) {
    done.assign(pending.size(), false);
#ifdef _WIN32
    // A refused or failed connect shows in the exception set, a completed one as writable.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (const Pending& a : pending) {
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
    for (const Pending& a : pending) {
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

namespace {

// One route of a race: its addresses once known, and how far its own race has got.
struct Group {
    const Lookup* lookup = nullptr;  // null: `endpoints` given
    std::vector<Endpoint> endpoints;
    Clock::time_point due;
    bool opened = false;    // its addresses are known and being tried
    bool finished = false;  // failed for good
    std::size_t next = 0;   // the next address to try
    Clock::time_point nextStart;
    int pending = 0;
    Tally tally;
    RaceFailure failure = RaceFailure::kNone;
};

void Pause(int ms) {
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

class Race {
  public:
    Race(std::vector<Group> groups, const RaceTiming& timing, const std::atomic<bool>* stop)
        : groups_(std::move(groups)), timing_(timing), stop_(stop) {}

    RouteRaceResult Run() {
        const Clock::time_point start = Clock::now();
        const Clock::time_point bound = start + std::chrono::milliseconds(timing_.timeoutMs);
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            groups_[g].due =
                start + std::chrono::milliseconds(static_cast<long long>(g) * timing_.routeDelayMs);
        }
        bool stopped = false;
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (stop_ != nullptr && stop_->load()) {
                stopped = true;
                break;
            }
            if (now >= bound) {
                break;
            }
            Open(now);
            bool started = false;
            for (std::size_t g = 0; g < groups_.size() && !started; ++g) {
                Group& group = groups_[g];
                if (group.opened && !group.finished && group.next < group.endpoints.size() &&
                    pending_.size() < kMaxRaceAddresses &&
                    (group.pending == 0 || now >= group.nextStart)) {
                    started = true;
                    if (StartNext(g, now)) {
                        return Won();
                    }
                }
            }
            if (started) {
                continue;
            }
            if (std::all_of(groups_.begin(), groups_.end(),
                            [](const Group& group) { return group.finished; })) {
                break;
            }
            const int waitMs = WaitMs(now, bound);
            if (pending_.empty()) {
                Pause(waitMs);
                continue;
            }
            if (Settle(waitMs)) {
                return Won();
            }
        }
        // Whatever had not failed by the end ran out of time (or was stopped).
        for (Group& group : groups_) {
            if (!group.finished) {
                group.finished = true;
                group.failure = stopped ? RaceFailure::kStopped : RaceFailure::kTimedOut;
            }
        }
        result_.failure = stopped           ? RaceFailure::kStopped
                          : groups_.empty() ? RaceFailure::kFailed
                                            : groups_.back().failure;
        Fill();
        return std::move(result_);
    }

  private:
    // Opens the routes that are due (or whose every predecessor has failed) and whose addresses
    // are known; a route whose look-up failed fails.
    void Open(Clock::time_point now) {
        bool earlierFailed = true;
        for (Group& group : groups_) {
            if (!group.opened && !group.finished && (now >= group.due || earlierFailed)) {
                const Lookup::State state =
                    group.lookup == nullptr ? Lookup::State::kDone : group.lookup->state();
                if (state == Lookup::State::kDone) {
                    if (group.lookup != nullptr) {
                        group.endpoints = InterleaveFamilies(group.lookup->endpoints());
                    }
                    group.opened = true;
                    group.nextStart = now;
                    Finish(group);  // an empty list of given addresses
                } else if (state == Lookup::State::kFailed) {
                    group.finished = true;
                    group.failure = RaceFailure::kNoAddress;
                }
            }
            earlierFailed = earlierFailed && group.finished;
        }
    }

    // Starts the group's next address; true when it connected at once and won.
    bool StartNext(std::size_t g, Clock::time_point now) {
        Group& group = groups_[g];
        const std::size_t index = group.next++;
        ++result_.attempts;
        Socket socket(group.endpoints[index]);
        if (!socket.valid()) {
            group.tally.Add(LastError());
            Finish(group);
            return false;
        }
        switch (socket.StartConnect(group.endpoints[index])) {
            case Socket::ConnectStart::kConnected:
                if (Take(socket, g, index)) {
                    return true;
                }
                break;
            case Socket::ConnectStart::kPending:
                pending_.push_back({std::move(socket), g, index});
                ++group.pending;
                group.nextStart = now + std::chrono::milliseconds(timing_.attemptDelayMs);
                return false;
            case Socket::ConnectStart::kFailed:
                group.tally.Add(LastError());
                break;
        }
        Finish(group);
        return false;
    }

    // How long the next wait may last: to the bound, the next start due, or the next look at
    // look-ups still running and at the stop flag.
    int WaitMs(Clock::time_point now, Clock::time_point bound) const {
        int ms = MsUntil(bound, now);
        for (const Group& group : groups_) {
            if (group.finished) {
                continue;
            }
            if (!group.opened) {
                // A look-up that ends wakes nothing: looked at again shortly.
                const bool lookingUp =
                    group.lookup != nullptr && group.lookup->state() == Lookup::State::kPending;
                ms = std::min(ms, lookingUp ? kStopCheckMs : MsUntil(group.due, now));
            } else if (group.next < group.endpoints.size() && pending_.size() < kMaxRaceAddresses) {
                // With every slot taken, only a connect that ends frees one: waited for below.
                ms = std::min(ms, MsUntil(group.nextStart, now));
            }
        }
        if (stop_ != nullptr) {
            ms = std::min(ms, kStopCheckMs);
        }
        return std::max(ms, 0);
    }

    // Waits for pending connects; true when one of them won. Of those that connected in the
    // same wait, the earliest route's (and address's) wins: the plan's order is the preference.
    bool Settle(int waitMs) {
        WaitForConnects(pending_, waitMs, done_);
        std::size_t best = pending_.size();
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (!done_[i]) {
                continue;
            }
            const int error = pending_[i].socket.ConnectError();
            if (error == 0) {
                if (best == pending_.size() || pending_[i].group < pending_[best].group ||
                    (pending_[i].group == pending_[best].group &&
                     pending_[i].index < pending_[best].index)) {
                    best = i;
                }
                continue;
            }
            groups_[pending_[i].group].tally.Add(error);
        }
        if (best < pending_.size() &&
            Take(pending_[best].socket, pending_[best].group, pending_[best].index)) {
            return true;
        }
        // Every connect that ended, failed (a winner that could not be made blocking too).
        for (std::size_t i = pending_.size(); i-- > 0;) {
            if (done_[i]) {
                Group& group = groups_[pending_[i].group];
                --group.pending;
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
                Finish(group);
            }
        }
        return false;
    }

    // The winner, made blocking again; false (and counted) when that fails.
    bool Take(Socket& socket, std::size_t g, std::size_t index) {
        if (!socket.SetBlocking(true)) {
            groups_[g].tally.Add(LastError());
            return false;
        }
        result_.socket = std::move(socket);
        result_.route = g;
        result_.addressIndex = index;
        result_.address = groups_[g].endpoints[index];
        return true;
    }

    // A route with nothing left to try and nothing pending has failed.
    static void Finish(Group& group) {
        if (group.opened && !group.finished && group.pending == 0 &&
            group.next >= group.endpoints.size()) {
            group.finished = true;
            group.failure = group.tally.Failure();
        }
    }

    RouteRaceResult Won() {
        // A route before the winner still trying had a route delay more and did not connect:
        // as good as timed out, for whoever chooses routes next.
        for (std::size_t g = 0; g < result_.route; ++g) {
            if (!groups_[g].finished) {
                groups_[g].finished = true;
                groups_[g].failure = RaceFailure::kTimedOut;
            }
        }
        Fill();
        return std::move(result_);  // the attempts still pending close with `pending_`
    }

    void Fill() {
        result_.failures.clear();
        for (const Group& group : groups_) {
            result_.failures.push_back(group.finished ? group.failure : RaceFailure::kNone);
        }
    }

    std::vector<Group> groups_;
    RaceTiming timing_;
    const std::atomic<bool>* stop_;
    std::vector<Pending> pending_;
    std::vector<bool> done_;
    RouteRaceResult result_;
};

}  // namespace

RouteRaceResult RaceRoutes(const std::vector<const Lookup*>& routes, const RaceTiming& timing,
                           const std::atomic<bool>* stop) {
    std::vector<Group> groups(routes.size());
    for (std::size_t g = 0; g < routes.size(); ++g) {
        groups[g].lookup = routes[g];
        if (routes[g] == nullptr) {
            groups[g].finished = true;
            groups[g].failure = RaceFailure::kNoAddress;
        }
    }
    return Race(std::move(groups), timing, stop).Run();
}

RaceResult ConnectRace(const std::vector<Endpoint>& endpoints, int timeoutMs, int attemptDelayMs) {
    std::vector<Group> groups(1);
    groups[0].endpoints = endpoints;
    RouteRaceResult raced =
        Race(std::move(groups), RaceTiming{timeoutMs, attemptDelayMs, 0}, nullptr).Run();
    RaceResult result;
    result.attempts = raced.attempts;
    if (raced.socket.valid()) {
        result.socket = std::move(raced.socket);
        result.winner = raced.addressIndex;
        return result;
    }
    result.failure = raced.failure;
    return result;
}

}  // namespace net
