#include "ui/taskbar_progress.h"

#include <algorithm>
#include <new>

namespace ui {

std::unique_ptr<WindowTaskbar> WindowTaskbar::Create(HWND window) {
    std::unique_ptr<WindowTaskbar> taskbar(new (std::nothrow) WindowTaskbar(window));
    if (!taskbar || window == nullptr) {
        return nullptr;
    }
    // A thread already in the multithreaded apartment refuses CoInitialize and serves the call
    // all the same.
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&taskbar->list_))) ||
        FAILED(taskbar->list_->HrInit())) {
        return nullptr;
    }
    return taskbar;
}

void WindowTaskbar::SetValue(ULONGLONG done, ULONGLONG total) {
    list_->SetProgressValue(window_, done, total);
}

void WindowTaskbar::SetState(TBPFLAG state) {
    list_->SetProgressState(window_, state);
}

UINT TaskbarButtonCreatedMessage() {
    static const UINT message = [] {
        const UINT registered = RegisterWindowMessageW(L"TaskbarButtonCreated");
        return registered != 0 ? registered : 0xFFFFFFFFu;
    }();
    return message;
}

void TaskbarProgress::Attach(std::unique_ptr<TaskbarSink> sink) {
    sink_ = std::move(sink);
    if (!cleared_ && total_ > 0) {
        Send();
    }
}

void TaskbarProgress::Show(const transfer::ProgressView& view) {
    if (cleared_ || view.total <= 0) {
        return;
    }
    const std::int64_t done = std::clamp(std::max(view.done, done_), std::int64_t{0}, view.total);
    if (view.total == total_ && done == done_ && view.paused == paused_) {
        return;
    }
    total_ = view.total;
    done_ = done;
    paused_ = view.paused;
    Send();
}

void TaskbarProgress::Clear() {
    if (cleared_) {
        return;
    }
    cleared_ = true;
    if (sink_ && total_ > 0) {
        sink_->SetState(TBPF_NOPROGRESS);
    }
}

// The value first: it turns a button without progress to the normal state, which the state then
// sets as it is.
void TaskbarProgress::Send() {
    if (!sink_) {
        return;
    }
    sink_->SetValue(static_cast<ULONGLONG>(done_), static_cast<ULONGLONG>(total_));
    sink_->SetState(paused_ ? TBPF_PAUSED : TBPF_NORMAL);
}

}  // namespace ui
