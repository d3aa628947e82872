// The kernel's way of moving body bytes from a plain socket into a file without a copy through
// our buffer, where the platform has one (body_splice_linux.cpp); elsewhere it is never ready
// (body_splice_none.cpp) and the body goes through the buffer.
#pragma once

#include <cstddef>

#include "http/body_sink.h"
#include "http/receiver.h"

namespace http {

class BodySplice {
  public:
    // Ready when the receiver's bytes travel on the plain socket (no TLS) and the sink is a
    // file the kernel can write.
    BodySplice(Receiver& receiver, BodySink& sink);
    ~BodySplice();
    BodySplice(const BodySplice&) = delete;
    BodySplice& operator=(const BodySplice&) = delete;

    bool ready() const;
    // Up to `want` bytes from the socket into the sink's file, within the receiver's bounds and
    // counted against them; only when ready.
    Moved Move(std::size_t want);

  private:
    Receiver& receiver_;
    BodySink& sink_;
    int pipe_[2] = {-1, -1};  // socket -> pipe_[1], pipe_[0] -> file; -1 when not ready
};

}  // namespace http
