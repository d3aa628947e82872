// Running short pieces of work on a window's UI thread on behalf of another thread.
//
// The UI side (UiCallHost) lives on the UI thread, owned by the object it serves, and is found by
// that object's address. A worker makes a UiCallLink from the address alone, without touching
// the object, and hands it functions to run. Each function goes to the host's message-only
// window as a sent message, which whatever message loop the UI thread is in dispatches (the
// dialog's, a message box's, the folder picker's, whatever it filters), so the UI thread runs it
// as one unit: no other message is dispatched while it runs unless the function itself pumps (a
// message box does). The worker waits in the send until its function has run.
//
// When the host closes (its owner is gone, or `canRun` refuses a call because the owner has
// ended), every waiting and every later call fails without running: a waiting send is let go
// when the host's window is destroyed, and the worker learns that the object has gone and never
// reaches it. The UI thread never waits for a worker.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

namespace ui {

struct UiCallChannel;

class UiCallHost {
  public:
    // On the UI thread. `key`: the address workers name; `canRun`: asked on the UI thread before
    // each call, false once the owner takes no more work (the host then closes).
    UiCallHost(const void* key, std::function<bool()> canRun);
    // Closes: fails every waiting and later call and forgets the key.
    ~UiCallHost();
    UiCallHost(const UiCallHost&) = delete;
    UiCallHost& operator=(const UiCallHost&) = delete;

  private:
    std::shared_ptr<UiCallChannel> channel_;
};

class UiCallLink {
  public:
    // Any thread. Empty (every call fails) when no open host has `key`.
    explicit UiCallLink(const void* key);

    // Runs `fn` on the host's UI thread and waits until it has run: true. False, with `fn` not
    // run, when the host has closed or closes meanwhile. Called on the UI thread itself, `fn`
    // runs at once.
    bool Run(const std::function<void()>& fn) const;
    // False once the host has closed.
    bool IsOpen() const;

  private:
    std::shared_ptr<UiCallChannel> channel_;
};

}  // namespace ui
