#include "download/install_log.h"

#include <psapi.h>

#include <cstdio>

#include "win32/file_write.h"

namespace {

std::wstring TempLogPath() {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH) {
        return {};
    }
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char name[80];
    // Formatted narrow and widened, the name being ASCII: the wide printf would link a second
    // formatter of its own into the exe.
    const int length =
        std::snprintf(name, sizeof name, "tovek_install-%04u%02u%02u-%02u%02u%02u-%lu.log", t.wYear,
                      t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, GetCurrentProcessId());
    return std::wstring(folder) + std::wstring(name, name + (length > 0 ? length : 0));
}

}  // namespace

InstallLog::InstallLog() : InstallLog(TempLogPath()) {}

InstallLog::InstallLog(const std::wstring& path) : path_(path) {
    if (path_.empty()) {
        return;
    }
    // CREATE_NEW: never appended to, or written through, whatever already has the name.
    file_.reset(CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

void InstallLog::Line(std::string_view text) {
    if (!file_.valid()) {
        return;
    }
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char stamp[32];
    const int n = std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", t.wYear,
                                t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    std::string line(stamp, n > 0 ? static_cast<std::size_t>(n) : 0);
    line.append(text);
    line.append("\r\n");
    const win::ExclusiveLock hold(lock_);
    // A log that cannot be written is not a reason to fail an install.
    win::WriteAll(file_.get(), line.data(), line.size());
}

void InstallLog::Progressed(const transfer::ProgressRecord& record) {
    Line(transfer::DescribeProgress(record));
}

void InstallLog::PeakMemory() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        Line("memory peak-working-set=" + std::to_string(counters.PeakWorkingSetSize / 1024) +
             " KiB");
    }
}

void InstallLog::Attempted(const transfer::AttemptRecord& record) {
    Line(transfer::DescribeAttempt(record));
}

void InstallLog::Starting(const transfer::AttemptRecord& record) {
    Line(transfer::DescribeAttemptStart(record));
}

void InstallLog::Redirected(const transfer::RedirectRecord& record) {
    Line(transfer::DescribeRedirect(record));
}

void InstallLog::Located(const transfer::LocationRecord& record) {
    Line(transfer::DescribeLocation(record));
}

void InstallLog::Noted(const std::string& line) {
    Line(line);
}
