#include "ui/ui_calls.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "win32/scoped_win.h"

namespace ui {

namespace {

constexpr wchar_t kWindowClass[] = L"TovekUiCalls";
// Sent with the channel's address as wParam and the function's as lParam. Anyone may send a
// message-only window WM_APP + 1, and a window handle may be reused: the address must match the
// window's own channel before lParam is trusted.
constexpr UINT kRunCall = WM_APP + 1;
constexpr LRESULT kRan = 1;

}  // namespace

struct UiCallChannel {
    std::atomic<bool> open{true};
    HWND window = nullptr;
    DWORD uiThread = GetCurrentThreadId();
    std::function<bool()> canRun;  // UI thread only

    bool IsOpen() const { return open; }
    void Close() { open = false; }
    // UI thread: runs `fn` unless the host has closed or its owner takes no more work.
    bool RunHere(const std::function<void()>& fn) {
        if (!IsOpen()) {
            return false;
        }
        if (!canRun()) {
            Close();
            return false;
        }
        fn();
        return true;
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
    if (message == kRunCall) {
        auto* channel = reinterpret_cast<UiCallChannel*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (channel == nullptr || wParam != reinterpret_cast<WPARAM>(channel)) {
            return 0;
        }
        const auto* fn = reinterpret_cast<const std::function<void()>*>(lParam);
        return channel->RunHere(*fn) ? kRan : 0;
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
    : channel_(std::make_shared<UiCallChannel>()) {
    channel_->canRun = std::move(canRun);
    channel_->window = CreateHostWindow(channel_.get());
    if (channel_->window == nullptr) {
        channel_->Close();
        return;
    }
    Registry& registry = TheRegistry();
    win::ExclusiveLock hold(registry.lock);
    registry.hosts.emplace_back(key, channel_);
}

UiCallHost::~UiCallHost() {
    {
        Registry& registry = TheRegistry();
        win::ExclusiveLock hold(registry.lock);
        std::erase_if(registry.hosts,
                      [this](const auto& entry) { return entry.second == channel_; });
    }
    channel_->Close();
    // Lets go of a worker waiting in its send: the call fails without running.
    if (channel_->window != nullptr) {
        DestroyWindow(channel_->window);
    }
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
    if (GetCurrentThreadId() == channel_->uiThread) {
        return channel_->RunHere(fn);
    }
    if (!channel_->IsOpen()) {
        return false;
    }
    // Whatever message loop the UI thread is in dispatches a sent message, and the worker waits
    // until it has been handled.
    return SendMessageW(channel_->window, kRunCall, reinterpret_cast<WPARAM>(channel_.get()),
                        reinterpret_cast<LPARAM>(&fn)) == kRan;
}

bool UiCallLink::IsOpen() const {
    return channel_ != nullptr && channel_->IsOpen();
}

}  // namespace ui
