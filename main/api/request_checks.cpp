/*
 * Compares a request's headers with the server's own address and port and returns the first
 * refusal, or nothing when all checks pass.
 */
#include "api/request_checks.h"

#include <string>

#include "common/numbers.h"

namespace ondrel::api {

std::optional<HTTPResponse> checkRequest(const HTTPRequest& request, std::uint16_t port) {
  const std::string p = formatInt(port);
  const std::string* host = request.header("host");
  // Lowercased, so "LocalHost:47815" matches on port 47815; "localhost" without the port is
  // refused.
  const std::string h = host ? asciiLowered(*host) : std::string();
  if (!host || (h != "127.0.0.1:" + p && h != "localhost:" + p)) return HTTPResponse::error("host không được phép", 403);
  if (request.header("x-bad-length")) return HTTPResponse::error("Content-Length không hợp lệ", 400);
  // A request without Origin passes this check.
  if (const std::string* origin = request.header("origin")) {
    if (*origin != "http://127.0.0.1:" + p && *origin != "http://localhost:" + p)
      return HTTPResponse::error("origin không được phép", 403);
  }
  if (request.method == "POST") {
    const std::string* type = request.header("content-type");
    // A substring match, so "application/json; charset=utf-8" is accepted.
    if (!type || asciiLowered(*type).find("application/json") == std::string::npos)
      return HTTPResponse::error("Content-Type phải là application/json", 415);
  }
  return std::nullopt;
}

}  // namespace ondrel::api
