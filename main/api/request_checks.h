#pragma once
// The checks every request passes before it is served or routed: the server's
// own address as Host, a readable length, a local Origin, JSON for POST. Pure
// functions of their input: any thread.

#include <cstdint>
#include <optional>

#include "api/http_request.h"
#include "api/http_response.h"

namespace ondrel::api {

// The checks in order (Host, Content-Length, Origin, content type), against
// the server's current port: the error reply, or nothing when the request
// passes.
std::optional<HTTPResponse> checkRequest(const HTTPRequest& request, std::uint16_t port);

}  // namespace ondrel::api
