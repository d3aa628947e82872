#include "net/lookup.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace net {

struct Lookup::Shared {
    std::string host;
    std::string service;
    mutable std::mutex lock;
    mutable std::condition_variable ended;
    State state = State::kPending;
    std::vector<Endpoint> endpoints;

    void Run() {
        std::vector<Endpoint> found;
        const AddressList list = Resolve(host.c_str(), service.c_str());
        for (const addrinfo* entry = list.first(); entry != nullptr; entry = entry->ai_next) {
            Endpoint e;
            if (ToEndpoint(*entry, e)) {
                found.push_back(e);
            }
        }
        const std::lock_guard<std::mutex> hold(lock);
        state = found.empty() ? State::kFailed : State::kDone;
        endpoints = std::move(found);
        ended.notify_all();
    }
};

namespace {

using SharedPtr = std::shared_ptr<Lookup::Shared>;

// The thread's own reference, so the look-up outlives a caller that stopped waiting.
void RunAndRelease(void* param) {
    const std::unique_ptr<SharedPtr> own(static_cast<SharedPtr*>(param));
    (*own)->Run();
}

#ifdef _WIN32
DWORD WINAPI ThreadEntry(LPVOID param) {
    RunAndRelease(param);
    return 0;
}
bool StartThread(SharedPtr* param) {
    const HANDLE thread = CreateThread(nullptr, 0, &ThreadEntry, param, 0, nullptr);
    if (thread == nullptr) {
        return false;
    }
    CloseHandle(thread);
    return true;
}
#else
void* ThreadEntry(void* param) {
    RunAndRelease(param);
    return nullptr;
}
bool StartThread(SharedPtr* param) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &ThreadEntry, param) != 0) {
        return false;
    }
    pthread_detach(thread);
    return true;
}
#endif

bool NumericEndpoint(const std::string& host, const std::string& service, Endpoint& endpoint) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) {
        return false;
    }
    const AddressList owned(list);
    return owned.first() != nullptr && ToEndpoint(*owned.first(), endpoint);
}

}  // namespace

Lookup Lookup::Start(const std::string& host, const std::string& service) {
    Lookup lookup;
    lookup.shared_ = std::shared_ptr<Shared>(new (std::nothrow) Shared);
    if (!lookup.shared_) {
        return lookup;
    }
    Shared& shared = *lookup.shared_;
    shared.host = host;
    shared.service = service;
    Endpoint numeric;
    if (NumericEndpoint(host, service, numeric)) {
        shared.endpoints.push_back(numeric);
        shared.state = State::kDone;
        return lookup;
    }
    auto* param = new (std::nothrow) SharedPtr(lookup.shared_);
    if (param == nullptr || !StartThread(param)) {
        delete param;
        shared.Run();  // no thread to be had: here, as long as it takes
    }
    return lookup;
}

Lookup::State Lookup::state() const {
    if (!shared_) {
        return State::kFailed;
    }
    const std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->state;
}

Lookup::State Lookup::WaitFor(int timeoutMs) const {
    if (!shared_) {
        return State::kFailed;
    }
    std::unique_lock<std::mutex> hold(shared_->lock);
    shared_->ended.wait_for(hold, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                            [this] { return shared_->state != State::kPending; });
    return shared_->state;
}

std::vector<Endpoint> Lookup::endpoints() const {
    if (!shared_) {
        return {};
    }
    const std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->endpoints;
}

}  // namespace net
