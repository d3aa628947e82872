#include "transfer/transfer_retry.h"

#include <algorithm>

namespace transfer {

namespace {

// RFC 9110 15.5.9, 15.5.20 and 15.6: a request timeout, too many requests and the server-side
// statuses that say "not now" rather than "not this".
bool IsPassingStatus(int status) {
    switch (status) {
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        default:
            return false;
    }
}

}  // namespace

Next Decide(http::Cause cause, int status, bool resumed, bool digestRetried) {
    using http::Cause;
    switch (cause) {
        case Cause::kOk:
            return Next::kDone;
        // The network, not the object: what arrived before the break is still good.
        case Cause::kNoAddress:
        case Cause::kConnectRefused:
        case Cause::kConnectTimedOut:
        case Cause::kConnectFailed:
        case Cause::kSendFailed:
        case Cause::kReset:
        case Cause::kStalled:
        case Cause::kShortBody:
        // A record that fails its check on the way, a renegotiation refused, or a proxy that
        // would not open the tunnel now or broke it: the connection, not the bytes held.
        case Cause::kTlsRecord:
        case Cause::kTlsRenegotiation:
        case Cause::kTunnelRefused:
        case Cause::kTunnelBroken:
        // The bytes taken are the payload's; the rest is asked for at once.
        case Cause::kPartDone:
            return Next::kResume;
        case Cause::kStatus:
            if (IsPassingStatus(status)) {
                return Next::kResume;
            }
            // RFC 9110 15.5.17: the range no longer fits the object; ask for all of it.
            return status == 416 && resumed ? Next::kFromZero : Next::kFinal;
        // A resumed answer for another range or version: the held bytes cannot be continued.
        case Cause::kRangeMismatch:
        case Cause::kValidatorChanged:
            return Next::kFromZero;
        case Cause::kSizeMismatch:
            // The object changed size under a resume; on a whole answer it is not the one
            // this installer was built for.
            return resumed ? Next::kFromZero : Next::kFinal;
        case Cause::kDigestMismatch:
            return digestRetried ? Next::kFinal : Next::kFromZero;
        // A certificate that is not trusted, or a server that speaks no TLS we take, will not
        // change on the next try.
        case Cause::kCertificate:
        case Cause::kTlsHandshake:
        // A page in the payload's place, or redirects that lead nowhere we go: this location
        // will not give the payload.
        case Cause::kHtmlAnswer:
        case Cause::kRedirectRefused:
        case Cause::kTooManyRedirects:
        case Cause::kRefusedInput:
        case Cause::kBadFraming:
        case Cause::kWriteFailed:
        case Cause::kCancelled:
        case Cause::kDeadline:
            return Next::kFinal;
    }
    return Next::kFinal;
}

Millis WaitBefore(const TransferRetryPolicy& policy, int retry, std::int64_t retryAfterMs,
                  double jitter) {
    if (retryAfterMs >= 0) {
        return retryAfterMs > policy.maxRetryAfter.count() ? Millis(-1) : Millis(retryAfterMs);
    }
    Millis ceiling = policy.firstWait;
    for (int i = 1; i < retry && ceiling < policy.maxWait; ++i) {
        ceiling *= 2;
    }
    ceiling = std::min(ceiling, policy.maxWait);
    jitter = std::clamp(jitter, 0.0, 1.0);
    return Millis(static_cast<std::int64_t>(static_cast<double>(ceiling.count()) * jitter));
}

}  // namespace transfer
