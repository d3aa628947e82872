// One HTTP/1.1 GET over plain TCP port 80, streaming the body into a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/body_sink.h"
#include "http/proxy_route.h"
#include "http/request.h"
#include "http/transfer_cause.h"

// Fetches http://host/path into localFile (created or truncated once the request has gone out;
// left on disk after a failure). host and path are sent as given; localFile is UTF-8. Returns
// the number of body bytes written, or 0 on any failure: any cause but kOk of http::Get (with
// any length), an empty body, or one beyond 2^31 - 1 bytes.
// Winsock must already be started on Windows.
std::int32_t HttpGetToFile(const char* host, const char* path, const char* localFile);

namespace http {

// Whether the request text fits the request buffer on every one of its routes: Get refuses
// one that does not (kRefusedInput) and sends nothing.
bool RequestFits(const Request& request);

// The validators of an answer, for If-Range on the next attempt: a strong ETag as sent
// (quotes included; a weak one is left out), and Last-Modified as sent (left out when it is no
// HTTP date).
struct Validators {
    std::string etag;
    std::string lastModified;
};

// What an answer looked like, for the log when it is set aside as not the payload: a support
// desk can tell an injected page from a broken server by it.
inline constexpr std::size_t kEvidenceBytes = 64;
struct AnswerEvidence {
    std::string statusLine;  // as sent
    std::string contentType;
    std::int64_t contentLength = -1;  // -1 when absent
    std::string contentRange;         // as sent: a 206's total is the object's length
    // Up to kEvidenceBytes of the body as sent, for an answer refused at its header block
    // (kSizeMismatch, kHtmlAnswer, kRangeMismatch, kValidatorChanged): what had come with the
    // header block, and what one short wait more brings.
    std::string bodyStart;
};

// How one GET ended, with what it learned on the way.
struct Result {
    Cause cause = Cause::kOk;
    // The answer's status code, 0 when none was read.
    int status = 0;
    // Where this answer's body sits in the whole: offset for a 206 taken, else 0.
    std::int64_t bodyStart = 0;
    // Body bytes the sink took from this attempt (also when it then failed): the sink holds
    // bodyStart + bytes bytes of the whole.
    std::int64_t bytes = 0;
    // From the header block of a 200 or 206 (an error page's validators are not the object's).
    Validators validators;
    // The server showed it serves ranges of this object: a 206 taken, or a 200 with
    // Accept-Ranges: bytes; either with a validator to ask them under.
    bool rangesServed = false;
    // Retry-After of an answer of any status, in ms: delay-seconds, or an HTTP date (any of the
    // three forms) measured from the answer's Date, or from this machine's clock when there is
    // none; a date passed gives 0; -1 when absent or unreadable.
    std::int64_t retryAfterMs = -1;
    // The Location of a redirect (3xx) as sent; empty otherwise.
    std::string location;
    // The answer's status line and fields as the evidence of what it was; empty without one.
    AnswerEvidence evidence;
    // The peer connected to, numeric ("127.0.0.1", "::1"); empty when none.
    std::string address;
    // The route taken, an index into the request's routes (0 for direct when there were none):
    // the one connected through, or the last when none could be reached.
    std::size_t route = 0;
    // For https, the session as agreed ("protocol=TLSv1.2 cipher=..."), or why there was
    // none (a certificate's subject, issuer, dates and codes); a failed record's code. Empty
    // over plain HTTP.
    std::string tls;
    // Each route's failure to reach its first hop (kNoAddress, kConnect..., kDeadline,
    // kCancelled; a route before the one taken still trying when it connected is
    // kConnectTimedOut); kOk for the one taken and for those after it not reached.
    std::vector<Cause> routeFailures;
};

// The full transfer. Every address of every route's first hop is tried, raced (see
// connect_race.h); the transfer, the look-ups included, ends at the request's deadline. Takes a
// 200 whose Content-Length is expectedSize (or close-delimited: cut at expectedSize, and more
// bytes than that are kSizeMismatch), and, when offset > 0, a 206 whose Content-Range is
// "bytes offset-(expectedSize-1)/expectedSize", whose Content-Length (if sent) is the rest, and
// whose validator of the kind ifRange is (ETag, or Last-Modified for a date), if it sends one,
// is ifRange (and whose ETag, if it sends one, is heldEtag when that is given). Any other status
// is kStatus, 416 included. Over https a certificate not trusted is kCertificate, a server
// without TLS 1.2 or later kTlsHandshake, a record that fails kTlsRecord, and a close without
// close_notify kShortBody (a close-delimited body is never complete without it); through a proxy
// a CONNECT answered 407 is kStatus 407, any other status but 2xx kTunnelRefused, and a 2xx
// after which no TLS comes (bytes that are no TLS, a close or a reset before the handshake is
// done, no byte of it within the bound) kTunnelBroken. An answer refused
// is refused before the sink sees Seek or a byte; one taken gets Seek(bodyStart) before its first
// byte, and End after its last. The sink's Begin comes once the request has gone out. Each failure
// has its Cause (transfer_cause.h); a close before the header block is complete is kShortBody. Once
// request.cancel has been given the cause is kCancelled, however the transfer ended: callers
// need not ask the signal themselves.
Result Get(const Request& request, BodySink& sink);

// HttpGetToFile with a chosen time-out, so tests need not wait the full default, and over https
// when `secure`; how it ended goes to `ended` when given.
std::int32_t GetToFile(const char* host, const char* path, const char* localFile, int timeoutMs,
                       bool secure = false, Result* ended = nullptr);

// The same transfer into any sink, as Get of any length from byte 0: Begin after the request
// has gone out, the body through Write, End once it is complete. Returns the body length, or 0
// on any failure (then End is not called).
std::int32_t GetToSink(const char* host, const char* path, BodySink& sink, int timeoutMs,
                       bool secure = false, Result* ended = nullptr);

}  // namespace http
