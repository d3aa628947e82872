#include "transfer/transfer_retry.h"

#include <gtest/gtest.h>

namespace {

using http::Cause;
using transfer::Decide;
using transfer::Millis;
using transfer::Next;
using transfer::TransferRetryPolicy;
using transfer::WaitBefore;

TEST(TransferRetry, DecisionByCause) {
    struct Row {
        const char* label;
        Cause cause;
        int status;
        bool resumed;
        bool digestRetried;
        Next next;
    };
    const Row rows[] = {
        {"complete", Cause::kOk, 200, false, false, Next::kDone},
        {"no address", Cause::kNoAddress, 0, false, false, Next::kResume},
        {"refused", Cause::kConnectRefused, 0, false, false, Next::kResume},
        {"connect timed out", Cause::kConnectTimedOut, 0, false, false, Next::kResume},
        {"unreachable", Cause::kConnectFailed, 0, false, false, Next::kResume},
        {"send failed", Cause::kSendFailed, 0, false, false, Next::kResume},
        {"reset", Cause::kReset, 200, false, false, Next::kResume},
        {"stalled", Cause::kStalled, 206, true, false, Next::kResume},
        {"short body", Cause::kShortBody, 200, false, false, Next::kResume},
        {"408", Cause::kStatus, 408, false, false, Next::kResume},
        {"429", Cause::kStatus, 429, false, false, Next::kResume},
        {"500", Cause::kStatus, 500, false, false, Next::kResume},
        {"502", Cause::kStatus, 502, false, false, Next::kResume},
        {"503", Cause::kStatus, 503, true, false, Next::kResume},
        {"504", Cause::kStatus, 504, false, false, Next::kResume},
        {"404 is final", Cause::kStatus, 404, false, false, Next::kFinal},
        {"403 is final", Cause::kStatus, 403, false, false, Next::kFinal},
        {"501 is final", Cause::kStatus, 501, false, false, Next::kFinal},
        {"416 on a resume starts over", Cause::kStatus, 416, true, false, Next::kFromZero},
        {"416 on a whole request is final", Cause::kStatus, 416, false, false, Next::kFinal},
        {"another range", Cause::kRangeMismatch, 206, true, false, Next::kFromZero},
        {"another version", Cause::kValidatorChanged, 206, true, false, Next::kFromZero},
        {"size changed under a resume", Cause::kSizeMismatch, 206, true, false, Next::kFromZero},
        {"whole answer of another size", Cause::kSizeMismatch, 200, false, false, Next::kFinal},
        {"first wrong digest", Cause::kDigestMismatch, 200, false, false, Next::kFromZero},
        {"second wrong digest", Cause::kDigestMismatch, 200, false, true, Next::kFinal},
        {"framing", Cause::kBadFraming, 200, false, false, Next::kFinal},
        {"disk", Cause::kWriteFailed, 200, false, false, Next::kFinal},
        {"input", Cause::kRefusedInput, 0, false, false, Next::kFinal},
        {"cancelled", Cause::kCancelled, 0, false, false, Next::kFinal},
        {"the install's deadline", Cause::kDeadline, 200, true, false, Next::kFinal},
        // Over https: the certificate and the TLS a server speaks do not change on a retry; a
        // record spoiled on the way, or a proxy that will not open the tunnel now, may.
        {"certificate not trusted", Cause::kCertificate, 0, false, false, Next::kFinal},
        {"no TLS 1.2 or later", Cause::kTlsHandshake, 0, false, false, Next::kFinal},
        {"a record that fails", Cause::kTlsRecord, 200, false, false, Next::kResume},
        {"a record that fails, resumed", Cause::kTlsRecord, 206, true, false, Next::kResume},
        // A renegotiation refused is the session's end, as a reset is: the bytes held stand.
        {"renegotiation refused", Cause::kTlsRenegotiation, 200, false, false, Next::kResume},
        {"renegotiation refused, resumed", Cause::kTlsRenegotiation, 206, true, false,
         Next::kResume},
        {"tunnel refused", Cause::kTunnelRefused, 403, false, false, Next::kResume},
        {"tunnel broken", Cause::kTunnelBroken, 0, false, false, Next::kResume},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(Decide(r.cause, r.status, r.resumed, r.digestRetried), r.next);
    }
}

TEST(TransferRetry, WaitsDoubleFromOneSecondUpToTwentyWithFullJitter) {
    const TransferRetryPolicy policy;
    struct Row {
        int retry;
        double jitter;
        long long ms;
    };
    const Row rows[] = {
        {1, 0.999999, 999}, {1, 0.0, 0},           {1, 0.5, 500},    {2, 0.5, 1000},
        {3, 0.5, 2000},     {4, 0.5, 4000},        {5, 0.5, 8000},   {6, 0.5, 10000},
        {6, 1.0, 20000},    {40, 0.999999, 19999}, {40, 2.0, 20000}, {40, -1.0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "retry " << r.retry << " jitter " << r.jitter);
        EXPECT_EQ(WaitBefore(policy, r.retry, -1, r.jitter).count(), r.ms);
    }
}

TEST(TransferRetry, RetryAfterIsObeyedUpToItsBound) {
    const TransferRetryPolicy policy;
    EXPECT_EQ(WaitBefore(policy, 1, 0, 0.7), Millis(0));
    EXPECT_EQ(WaitBefore(policy, 3, 1000, 0.7), Millis(1000));
    EXPECT_EQ(WaitBefore(policy, 1, 60000, 0.7), Millis(60000));
    // Longer than the bound: not retried at all, rather than earlier than the server asked.
    EXPECT_LT(WaitBefore(policy, 1, 60001, 0.7).count(), 0);
}

}  // namespace
