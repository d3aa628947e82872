#include "http/transfer_cause.h"

namespace http {

const char* CauseName(Cause cause) {
    switch (cause) {
        case Cause::kOk:
            return "ok";
        case Cause::kRefusedInput:
            return "refused-input";
        case Cause::kNoAddress:
            return "no-address";
        case Cause::kConnectRefused:
            return "connect-refused";
        case Cause::kConnectTimedOut:
            return "connect-timeout";
        case Cause::kConnectFailed:
            return "connect-failed";
        case Cause::kSendFailed:
            return "send-failed";
        case Cause::kReset:
            return "reset";
        case Cause::kStalled:
            return "stalled";
        case Cause::kShortBody:
            return "short-body";
        case Cause::kStatus:
            return "status";
        case Cause::kBadFraming:
            return "bad-framing";
        case Cause::kSizeMismatch:
            return "size-mismatch";
        case Cause::kRangeMismatch:
            return "range-mismatch";
        case Cause::kValidatorChanged:
            return "validator-changed";
        case Cause::kWriteFailed:
            return "write-failed";
        case Cause::kDigestMismatch:
            return "digest-mismatch";
        case Cause::kCancelled:
            return "cancelled";
        case Cause::kDeadline:
            return "deadline";
        case Cause::kCertificate:
            return "certificate";
        case Cause::kTlsHandshake:
            return "tls-handshake";
        case Cause::kTlsRecord:
            return "tls-record";
        case Cause::kTlsRenegotiation:
            return "tls-renegotiation";
        case Cause::kTunnelRefused:
            return "tunnel-refused";
        case Cause::kTunnelBroken:
            return "tunnel-broken";
        case Cause::kHtmlAnswer:
            return "html-answer";
        case Cause::kRedirectRefused:
            return "redirect-refused";
        case Cause::kTooManyRedirects:
            return "too-many-redirects";
        case Cause::kPartDone:
            return "part-done";
    }
    return "unknown";
}

}  // namespace http
