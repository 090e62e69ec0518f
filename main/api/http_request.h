#pragma once
// One HTTP request as the API sees it, and the parser that makes it from the
// bytes of a connection. Pure functions of their input: any thread.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_read.h"

namespace ondrel::api {

// Nothing larger is ever gathered for one request (head and body).
inline constexpr std::size_t kMaxRequestBytes = 8'000'000;

struct HTTPRequest {
  std::string method;                          // first word of the request line, upper-cased
  std::string path;                            // percent-decoded; "/" when the target cannot be read
  std::map<std::string, std::string> query;    // decoded; the last of repeated names wins
  std::map<std::string, std::string> headers;  // names lower-cased; the last of repeated names wins
  std::string body;                            // exactly Content-Length bytes

  // The header's value, or nullptr; `name` in lower case.
  const std::string* header(std::string_view name) const;

  // The body as a JSON object; an empty object for an empty body. Nothing
  // for a body that is there but is no JSON object (cut short, not JSON,
  // nested deeper than kMaxJsonDepth, another kind of value): reading it as
  // empty would answer a request nobody sent.
  std::optional<Json> json() const;

  // "ui", "agent" or "api", from the client header.
  std::string client() const;
};

// Path and query of a request target read as an RFC 3986 URI reference.
struct Target {
  std::string path;
  std::map<std::string, std::string> query;
};
// A character no URI holds, a bad escape, or escapes that decode to invalid
// UTF-8 give path "/" and no query. "+" stays "+".
Target decodeTarget(std::string_view target);

// ASCII letters lowered and nothing else, as HTTP compares header names,
// hosts and media types.
std::string asciiLowered(std::string_view s);

// The head of a request up to its blank line, parsed; what the reader needs
// to know how many body bytes to wait for.
struct RequestHead {
  HTTPRequest request;       // everything but the body
  std::size_t bodyLength = 0;
};

// Offset of the first CR LF CR LF in `bytes`, searching from `from`.
std::optional<std::size_t> findHeadEnd(std::string_view bytes, std::size_t from = 0);

// Parses the bytes before the blank line; nothing when the request line has
// fewer than two words (such a request is never answered).
std::optional<RequestHead> parseHead(std::string_view head);

// The whole parse of gathered bytes: nothing while the request is incomplete
// (or its request line unusable).
std::optional<HTTPRequest> parseRequest(std::string_view bytes);

}  // namespace ondrel::api
