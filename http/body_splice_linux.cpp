// Natively on Linux the kernel moves the bytes socket -> pipe -> file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "http/body_splice.h"

namespace http {

BodySplice::BodySplice(Receiver& receiver, BodySink& sink) : receiver_(receiver), sink_(sink) {
    if (receiver_.plainSocket() != nullptr && sink_.SpliceTarget() >= 0 &&
        pipe2(pipe_, O_CLOEXEC) == 0) {
        fcntl(pipe_[1], F_SETPIPE_SZ, static_cast<int>(kReceiveBufferSize));
    } else {
        pipe_[0] = pipe_[1] = -1;
    }
}

BodySplice::~BodySplice() {
    if (pipe_[0] >= 0) {
        close(pipe_[0]);
        close(pipe_[1]);
    }
}

bool BodySplice::ready() const {
    return pipe_[0] >= 0;
}

Moved BodySplice::Move(std::size_t want) {
    // A readiness wait is safe natively: a reset after the last bytes still fails the splice
    // that follows.
    if (!receiver_.plainSocket()->WaitReadable(receiver_.RemainingMs())) {
        return {receiver_.OutOfTime(), 0};
    }
    const int sock = receiver_.plainSocket()->native();
    ssize_t n;
    do {
        n = splice(sock, nullptr, pipe_[1], nullptr, want, SPLICE_F_MOVE);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return {Io::kBroken, 0};
    }
    if (n == 0) {
        return {Io::kClosed, 0};
    }
    receiver_.Count(static_cast<long>(n));
    for (ssize_t left = n; left > 0;) {
        const ssize_t m = splice(pipe_[0], nullptr, sink_.SpliceTarget(), nullptr,
                                 static_cast<std::size_t>(left), SPLICE_F_MOVE);
        if (m < 0 && errno == EINTR) {
            continue;
        }
        if (m <= 0) {
            return {Io::kWriteFailed, 0};
        }
        left -= m;
    }
    return {Io::kData, static_cast<long>(n)};
}

}  // namespace http
