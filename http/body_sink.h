// Where a response body goes: a file by path, or anything else that takes bytes in order (a
// staged download that hashes as it writes).
#pragma once

#include <cstddef>

namespace http {

class BodySink {
  public:
    virtual ~BodySink() = default;

    // Called once the request has gone out, before the first body byte; false ends the
    // transfer with 0 (a file that cannot be created).
    virtual bool Begin() { return true; }
    // The next body bytes, in order; false ends the transfer with 0.
    virtual bool Write(const char* data, std::size_t len) = 0;
    // After the last byte of a complete body; false turns the result into 0 (a failed close).
    virtual bool End() { return true; }
#ifdef __linux__
    // A file descriptor the body may be spliced into instead of Write, or -1.
    virtual int SpliceTarget() const {
        return -1;
    }
#endif
};

}  // namespace http
