// One HTTP/1.1 GET over plain TCP port 80, streaming the body into a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/body_sink.h"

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

// HttpGetToFile with a chosen time-out, so tests need not wait the full default.
std::int32_t GetToFile(const char* host, const char* path, const char* localFile, int timeoutMs);

// The same transfer into any sink: Begin after the request has gone out, the body through
// Write, End once it is complete. Returns the body length, or 0 on any failure (then End is
// not called).
std::int32_t GetToSink(const char* host, const char* path, BodySink& sink, int timeoutMs);

}  // namespace http
