// Where the kernel has no splice (Windows): never ready, the body goes through the buffer.
#include "http/body_splice.h"

namespace http {

BodySplice::BodySplice(Receiver& receiver, BodySink& sink) : receiver_(receiver), sink_(sink) {}

BodySplice::~BodySplice() = default;

bool BodySplice::ready() const {
    return false;
}

Moved BodySplice::Move(std::size_t) {
    return {Io::kBroken, 0};
}

}  // namespace http
