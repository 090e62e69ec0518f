/*
 * Builds replies and the text of their heads. The JSON helpers fill a response whose body is in
 * memory, and responseHead() adds the headers that depend on the body or the connection just
 * before sending. A file body is described by a slice that closes its descriptor when the last
 * owner lets go.
 */
#include "api/http_response.h"

#include <unistd.h>

#include "common/numbers.h"

namespace ondrel::api {

FileSlice::~FileSlice() {
  if (fd_ >= 0) ::close(fd_);
}

std::string serializeJson(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "{}";
  }
}

HTTPResponse HTTPResponse::json(const Json& value, int status) {
  HTTPResponse r;
  r.status = status;
  r.headers["Content-Type"] = "application/json; charset=utf-8";
  r.body = serializeJson(value);
  return r;
}

HTTPResponse HTTPResponse::error(std::string_view message, int status) {
  return json(Json{{"ok", false}, {"error", std::string(message)}}, status);
}

const HTTPResponse& HTTPResponse::notFound() {
  // Built on the first call and shared by all later ones; a caller that wants other headers must
  // change a copy.
  static const HTTPResponse shared = error("không tìm thấy", 404);
  return shared;
}

std::string_view statusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "OK";
  }
}

std::string responseHead(const HTTPResponse& response) {
  // On a copy, so the response stays as its maker left it. Content-Length and Connection replace
  // values already set under the same spelling; the map compares names by case, so "cache-control"
  // would not count as a Cache-Control of its own.
  std::map<std::string, std::string> headers = response.headers;
  headers["Content-Length"] = formatInt(static_cast<std::int64_t>(response.bodySize()));
  headers["Connection"] = "close";
  if (!headers.contains("Cache-Control")) headers["Cache-Control"] = "no-store";
  std::string head = "HTTP/1.1 " + formatInt(response.status) + " " + std::string(statusText(response.status)) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  return head;
}

}  // namespace ondrel::api
