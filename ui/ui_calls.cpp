#include "ui/ui_calls.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "win32/scoped_win.h"

namespace ui {

namespace {

constexpr wchar_t kWindowClass[] = L"TovekUiCalls";
// The host's window is private, so a WM_APP message cannot clash with anyone else's.
constexpr UINT kRunCalls = WM_APP + 1;
// A worker re-posts its wake-up at this interval while its call still waits in the queue, so a
// wake-up lost by some foreign message loop only delays the call.
constexpr DWORD kRepostMs = 1000;

struct Call {
    enum class State { kQueued, kTaken, kDone, kDropped };
    const std::function<void()>* fn;
    State state = State::kQueued;
};

}  // namespace

struct UiCallChannel {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    bool open = true;
    HWND window = nullptr;
    DWORD uiThread = GetCurrentThreadId();
    std::deque<Call*> queue;       // calls live on their workers' stacks until answered
    std::function<bool()> canRun;  // UI thread only

    // Under the lock.
    void Answer(Call& call, Call::State state) {
        call.state = state;
        WakeAllConditionVariable(&changed);
    }
    void CloseLocked() {
        open = false;
        for (Call* call : queue) {
            Answer(*call, Call::State::kDropped);
        }
        queue.clear();
    }
    // UI thread: runs the queued calls one by one.
    void Drain() {
        for (;;) {
            Call* call = nullptr;
            {
                win::ExclusiveLock hold(lock);
                if (queue.empty()) {
                    return;
                }
                call = queue.front();
                queue.pop_front();
                call->state = Call::State::kTaken;
            }
            const bool run = canRun();
            if (run) {
                (*call->fn)();
            }
            win::ExclusiveLock hold(lock);
            Answer(*call, run ? Call::State::kDone : Call::State::kDropped);
            if (!run) {
                CloseLocked();
            }
        }
    }
};

namespace {

// Open hosts by key. Never destroyed: a worker may still look a host up while the process
// runs its exit processing.
struct Registry {
    SRWLOCK lock = SRWLOCK_INIT;
    std::vector<std::pair<const void*, std::shared_ptr<UiCallChannel>>> hosts;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

LRESULT CALLBACK HostWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunCalls) {
        if (auto* channel =
                reinterpret_cast<UiCallChannel*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
            channel->Drain();
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND CreateHostWindow(UiCallChannel* channel) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &HostWindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);  // fails harmlessly when an earlier host registered it
    const HWND hwnd = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      instance, nullptr);
    if (hwnd != nullptr) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(channel));
    }
    return hwnd;
}

}  // namespace

UiCallHost::UiCallHost(const void* key, std::function<bool()> canRun)
    : key_(key), channel_(std::make_shared<UiCallChannel>()) {
    channel_->canRun = std::move(canRun);
    window_ = CreateHostWindow(channel_.get());
    channel_->window = window_;
    if (window_ == nullptr) {
        channel_->open = false;
        return;
    }
    Registry& registry = TheRegistry();
    win::ExclusiveLock hold(registry.lock);
    registry.hosts.emplace_back(key_, channel_);
}

UiCallHost::~UiCallHost() {
    Close();
    if (window_ != nullptr) {
        DestroyWindow(window_);
    }
}

void UiCallHost::Close() {
    {
        Registry& registry = TheRegistry();
        win::ExclusiveLock hold(registry.lock);
        std::erase_if(registry.hosts,
                      [this](const auto& entry) { return entry.second == channel_; });
    }
    win::ExclusiveLock hold(channel_->lock);
    channel_->CloseLocked();
}

UiCallLink::UiCallLink(const void* key) {
    Registry& registry = TheRegistry();
    win::ExclusiveLock hold(registry.lock);
    const auto it = std::find_if(registry.hosts.begin(), registry.hosts.end(),
                                 [key](const auto& entry) { return entry.first == key; });
    if (it != registry.hosts.end()) {
        channel_ = it->second;
    }
}

bool UiCallLink::Run(const std::function<void()>& fn) const {
    if (channel_ == nullptr) {
        return false;
    }
    UiCallChannel& channel = *channel_;
    if (GetCurrentThreadId() == channel.uiThread) {
        if (!IsOpen()) {
            return false;
        }
        if (!channel.canRun()) {
            win::ExclusiveLock hold(channel.lock);
            channel.CloseLocked();
            return false;
        }
        fn();
        return true;
    }
    Call call{&fn};
    win::ExclusiveLock hold(channel.lock);
    if (!channel.open) {
        return false;
    }
    // Posting under the lock: while the channel is open its window exists, since the host
    // closes the channel before destroying the window.
    channel.queue.push_back(&call);
    if (!PostMessageW(channel.window, kRunCalls, 0, 0)) {
        std::erase(channel.queue, &call);
        return false;
    }
    while (call.state == Call::State::kQueued || call.state == Call::State::kTaken) {
        if (!SleepConditionVariableSRW(&channel.changed, &channel.lock, kRepostMs, 0) &&
            call.state == Call::State::kQueued) {
            PostMessageW(channel.window, kRunCalls, 0, 0);
        }
    }
    return call.state == Call::State::kDone;
}

bool UiCallLink::IsOpen() const {
    if (channel_ == nullptr) {
        return false;
    }
    win::ExclusiveLock hold(channel_->lock);
    return channel_->open;
}

}  // namespace ui
