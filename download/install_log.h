// The one record of an install: a UTF-8 text file in the user's temporary folder,
// "tovek_install-<yyyymmdd>-<hhmmss>-<pid>.log", one line per event. A failed install ends
// without a word to the user, so this is where it can be diagnosed. It holds names, addresses,
// causes, sizes and times; nothing secret.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "transfer/location_fetch.h"
#include "transfer/payload_fetch.h"
#include "win32/scoped_win.h"

class InstallLog final : public transfer::AttemptObserver {
  public:
    // Opens a new log file in the temporary folder; without one (no folder, no room, the name
    // taken) every call below does nothing.
    InstallLog();
    // A log at `path`, created only if nothing holds that name (tests).
    explicit InstallLog(const std::wstring& path);
    InstallLog(const InstallLog&) = delete;
    InstallLog& operator=(const InstallLog&) = delete;

    bool open() const { return file_.valid(); }
    const std::wstring& path() const { return path_; }

    // One line, prefixed with the local time; safe from any thread.
    void Line(std::string_view text);
    void Attempted(const transfer::AttemptRecord& record) override;
    // "attempt-start ...": the log shows an attempt from its start, however the run ends.
    void Starting(const transfer::AttemptRecord& record) override;
    void Progressed(const transfer::ProgressRecord& record) override;
    void Redirected(const transfer::RedirectRecord& record) override;
    void Located(const transfer::LocationRecord& record) override;
    void Noted(const std::string& line) override;
    // "memory peak-working-set=N KiB": the most this process has held in memory so far.
    void PeakMemory();

  private:
    win::UniqueHandle file_;
    std::wstring path_;
    SRWLOCK lock_ = SRWLOCK_INIT;
};
