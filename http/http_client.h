// One HTTP/1.1 GET over plain TCP port 80, streaming the body into a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "http/body_sink.h"
#include "http/transfer_cause.h"

// Fetches http://host/path into localFile (created or truncated; left on disk after a
// failure). host and path are sent as given; localFile is UTF-8. Returns the number of body
// bytes written, or 0 on any failure: no answer, a status other than 200, a refused or broken
// body framing, a short body, a failed write, nothing received for kIoTimeoutMs, a header
// block not complete within kIoTimeoutMs of connecting, or fewer than 1024 bytes received in
// any kIoTimeoutMs while the response is under way.
// Winsock must already be started on Windows.
std::int32_t HttpGetToFile(const char* host, const char* path, const char* localFile);

namespace http {

#ifndef TOVEK_HTTP_TIMEOUT_MS
#error "TOVEK_HTTP_TIMEOUT_MS is a build setting (CMakeLists.txt)"
#endif
// Bound on the connect and on every wait for the server, and the window in which a transfer
// must move at least 1024 bytes (see stall_guard.h).
inline constexpr int kIoTimeoutMs = TOVEK_HTTP_TIMEOUT_MS;

// The request and the header block fit here; a longer host and path are refused.
inline constexpr std::size_t kRequestBufferSize = 1024;

// Body blocks are received this large: each receive call costs far more under Wine than the
// copy, so fewer, bigger calls win (see bench/).
#ifndef TOVEK_HTTP_RECEIVE_BUFFER
#define TOVEK_HTTP_RECEIVE_BUFFER (1024 * 1024)
#endif
inline constexpr std::size_t kReceiveBufferSize = TOVEK_HTTP_RECEIVE_BUFFER;

// One GET as a download asks for it: from byte `offset` on when some bytes are already held,
// and with the complete length it must have.
struct Request {
    std::string host;  // resolved, and sent as Host
    std::string path;  // the request target, starting with "/"
    // The complete length the body must have (a 200's Content-Length, a 206's complete length,
    // the most a close-delimited body may bring); -1 for any length.
    std::int64_t expectedSize = -1;
    // Bytes already held. With offset > 0 the request carries "Range: bytes=<offset>-" and
    // "If-Range: <ifRange>"; ifRange must then be a strong ETag or an HTTP date.
    std::int64_t offset = 0;
    std::string ifRange;
    int timeoutMs = kIoTimeoutMs;
};

// The validators of an answer, for If-Range on the next attempt: a strong ETag as sent
// (quotes included; a weak one is left out), and Last-Modified as sent.
struct Validators {
    std::string etag;
    std::string lastModified;
};

// How one GET ended, with what it learned on the way.
struct Result {
    Cause cause = Cause::kOk;
    int status = 0;  // the answer's status code, 0 when none was read
    std::int64_t bodyStart =
        0;  // where this answer's body sits in the whole: offset for a 206 taken, else 0
    std::int64_t bytes = 0;          // body bytes handed to the sink by this attempt
    Validators validators;           // from the answer's header block
    std::int64_t retryAfterMs = -1;  // Retry-After (seconds, or a date against the answer's Date),
                                     // -1 when absent or unreadable
    std::string address;  // the peer connected to, printable ("127.0.0.1", "::1"); empty when none
};

// The full transfer. Takes a 200 whose length is expectedSize (or close-delimited, cut at it),
// and, when offset > 0, a 206 whose Content-Range is "bytes offset-(expectedSize-1)/expectedSize"
// and whose validator (ETag, or Last-Modified when If-Range was a date) is ifRange. Before the
// first body byte the sink's Seek is told where the body starts (offset for such a 206, else 0).
// Every address of the host is tried, raced (see connect_race.h).
Result Get(const Request& request, BodySink& sink);

// HttpGetToFile with a chosen time-out, so tests need not wait the full default.
std::int32_t GetToFile(const char* host, const char* path, const char* localFile, int timeoutMs);

// The same transfer into any sink: Begin after the request has gone out, the body through
// Write, End once it is complete. Returns the body length, or 0 on any failure (then End is
// not called).
std::int32_t GetToSink(const char* host, const char* path, BodySink& sink, int timeoutMs);

}  // namespace http
