#include "http/output_file.h"

#ifdef _WIN32
#include <windows.h>

#include <string>

#include "win32/file_write.h"
#else
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace http {

#ifdef _WIN32

bool OutputFile::Open(const char* utf8Path) {
    Close();
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, nullptr, 0);
    if (n <= 0) {
        return false;
    }
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, wide.data(), n) != n) {
        return false;
    }
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    handle_ = h;
    return true;
}

bool OutputFile::Write(const char* data, std::size_t len) {
    if (handle_ == nullptr) {
        return false;
    }
    return win::WriteAll(handle_, data, len);
}

bool OutputFile::Close() {
    if (handle_ == nullptr) {
        return false;
    }
    const bool ok = CloseHandle(handle_) != 0;
    handle_ = nullptr;
    return ok;
}

#else

bool OutputFile::Open(const char* utf8Path) {
    Close();
    fd_ = open(utf8Path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ >= 0;
}

bool OutputFile::Write(const char* data, std::size_t len) {
    if (fd_ < 0) {
        return false;
    }
    while (len > 0) {
        const ssize_t written = write(fd_, data, len);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        len -= static_cast<std::size_t>(written);
    }
    return true;
}

bool OutputFile::Close() {
    if (fd_ < 0) {
        return false;
    }
    // close can report a deferred write error (for example on a full network file system).
    const bool ok = close(fd_) == 0;
    fd_ = -1;
    return ok;
}

#endif

}  // namespace http
