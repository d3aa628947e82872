// The body of an answer taken: how it ends (its framing), moved from the connection into the
// sink, and how far it has got for the request's listener.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "http/body_sink.h"
#include "http/receiver.h"
#include "http/request.h"
#include "http/response_head.h"
#include "http/transfer_cause.h"

namespace http {

// Tells the request's listener how far the body has got, once per its interval.
class ProgressClock {
  public:
    using Clock = Receiver::Clock;

    ProgressClock(const Request& request, std::size_t route, Clock::time_point start,
                  std::int64_t bodyStart);
    // The sink has taken `bytes` of this answer's body.
    void Moved(std::int64_t bytes);

  private:
    TransferProgress* listener_;  // null: nobody listens
    std::size_t route_;
    Clock::duration every_;
    Clock::time_point start_;  // the transfer's, from which `ms` counts
    Clock::time_point next_;   // the next report is due here
    std::int64_t bodyStart_;
};

// Hands the body to the sink as the plan says, first the bytes that came with the header block
// (buffer[at, end)), then from the connection through `buffer` (kReceiveBufferSize bytes);
// `bytes` counts what the sink took. Never more than the sink wants: at its Wanted() of 0 the
// body is complete as far as it is concerned (kOk).
Cause ReceiveBody(Receiver& receiver, BodySink& sink, const BodyPlan& plan, char* buffer,
                  std::size_t at, std::size_t end, std::int64_t& bytes, ProgressClock& progress);

}  // namespace http
