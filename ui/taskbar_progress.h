// The install's progress on the dialog's taskbar button (Windows 7 and later): the bytes
// verified over the payloads' total, paused while every payload waits to retry, and no progress
// once the start question shows. Where the button or its interface cannot be had, nothing shows
// and nothing fails.
#pragma once

#include <windows.h>

#include <shobjidl.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>

#include "transfer/install_progress.h"
#include "win32/scoped_win.h"

namespace ui {

// A taskbar button's progress, as the installer sets it; tests put a fake in its place.
class TaskbarSink {
  public:
    virtual ~TaskbarSink() = default;
    virtual void SetValue(ULONGLONG done, ULONGLONG total) = 0;
    virtual void SetState(TBPFLAG state) = 0;
};

// A window's own button through ITaskbarList3. Made and used on the window's thread only (the
// interface lives in that thread's apartment).
class WindowTaskbar final : public TaskbarSink {
  public:
    // Null when the interface cannot be had (no such class before Windows 7, or no shell).
    static std::unique_ptr<WindowTaskbar> Create(HWND window);
    void SetValue(ULONGLONG done, ULONGLONG total) override;
    void SetState(TBPFLAG state) override;

  private:
    explicit WindowTaskbar(HWND window) : window_(window) {}

    win::ComInit com_;  // before the interface, so it goes after it
    HWND window_;
    Microsoft::WRL::ComPtr<ITaskbarList3> list_;
};

// The message the shell sends a window once its taskbar button exists (again after the shell
// restarted): only then may the button's progress be set. A value no message has when it cannot
// be registered.
UINT TaskbarButtonCreatedMessage();

// What the button shows of the install, from readings of transfer::InstallProgress taken on
// the window's thread. The value never goes back nor passes the total; each call reaches the
// button only when what it shows changes.
class TaskbarProgress {
  public:
    // The button to show on from now on (null: none); what was shown is shown there too.
    void Attach(std::unique_ptr<TaskbarSink> sink);
    // One reading: nothing before the total is known, else the bytes verified, paused or not.
    void Show(const transfer::ProgressView& view);
    // No progress from now on (the download is over: the start question shows); later readings
    // show nothing.
    void Clear();

  private:
    void Send();

    std::unique_ptr<TaskbarSink> sink_;
    std::int64_t done_ = 0;
    std::int64_t total_ = 0;
    bool paused_ = false;
    bool cleared_ = false;
};

}  // namespace ui
