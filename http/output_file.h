// A write-only file that reports every failed write and close.
#pragma once

#include <cstddef>

namespace http {

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { Close(); }

    // Creates the file, or truncates it when it exists. The path is UTF-8 (on Windows it is
    // opened through its UTF-16 form, so no code page loses a character).
    bool Open(const char* utf8Path);
    bool Write(const char* data, std::size_t len);
    // False when the file was not open or the system could not complete it.
    bool Close();
#ifndef _WIN32
    int native() const {
        return fd_;
    }
#endif

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace http
