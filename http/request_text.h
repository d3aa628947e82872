// The text a transfer sends: the GET for each of its routes, and the CONNECT that asks a proxy
// for a tunnel. Pure functions of the request, so the bytes on the wire are tested without a
// server.
#pragma once

#include <string>
#include <vector>

#include "http/proxy_route.h"
#include "http/request.h"
#include "http/transfer_cause.h"

namespace http {

// The routes a request takes, in its order: direct alone when it names none.
RouteList RoutesOf(const Request& request);

// The server's port: the scheme's own (80, or 443 for https) unless the request names another.
unsigned PortOf(const Request& request);

// The GET for one route, or why it cannot be sent (kRefusedInput: a host or path that would
// break the request line, a text beyond kRequestBufferSize, a resumed request without a
// validator to ask under or past the expected size); `out` is set only with kOk.
Cause FormatRequest(const Request& request, const ProxyRoute& route, std::string& out);

// Each route's GET, in the order of RoutesOf; kOk only when every one can be sent, else the
// first route's refusal (nothing is then sent at all).
Cause FormatRequests(const Request& request, std::vector<std::string>& texts);

// RFC 9110 9.3.6: the request for a tunnel to the host's TLS port, through which the GET then
// goes as if direct; kRefusedInput when it does not fit kRequestBufferSize.
Cause FormatConnect(const Request& request, std::string& out);

}  // namespace http
