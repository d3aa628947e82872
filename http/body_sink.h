// Where a response body goes: a file by path, or anything else that takes bytes in order (a
// staged download that hashes as it writes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace http {

// What an answer taken says of its object, as the sink learns it before its first byte.
struct AnswerFacts {
    int status = 0;
    std::string etag;          // strong, as sent; empty for none
    std::string lastModified;  // an HTTP date, as sent; empty for none
    // The server serves ranges of this object (a 206, or Accept-Ranges: bytes) under one of
    // these validators.
    bool rangesServed = false;
};

class BodySink {
  public:
    virtual ~BodySink() = default;

    // Called once the request has gone out, before the first body byte; false ends the
    // transfer as kWriteFailed (a file that cannot be created).
    virtual bool Begin() { return true; }
    // Once the header block is read, before the first body byte: the body that follows starts
    // at byte `offset` of the whole, either the offset a resumed request asked for or 0. A sink
    // holding other bytes beyond `offset` drops them (back to 0: the file starts over). False
    // ends the transfer (kWriteFailed).
    virtual bool Seek(std::int64_t offset) { return offset == 0; }
    // Just before that Seek: what the answer says of the object.
    virtual void Answered(const AnswerFacts&) {}
    // The next body bytes, in order; false ends the transfer as kWriteFailed.
    virtual bool Write(const char* data, std::size_t len) = 0;
    // After the last byte of a complete body; false turns it into kWriteFailed (a failed close).
    virtual bool End() { return true; }
    // How many more body bytes the sink takes now: -1 for all the answer brings. A sink that
    // wants only a part of the body (one range of a payload fetched in several, whose end may
    // come closer while it runs, or farther once a write has reached it) is given no more; at 0
    // the transfer ends there, complete as far as the sink is concerned (End, kOk).
    virtual std::int64_t Wanted() const { return -1; }
#ifdef __linux__
    // A file descriptor the body may be spliced into instead of Write, or -1.
    virtual int SpliceTarget() const {
        return -1;
    }
#endif
};

}  // namespace http
