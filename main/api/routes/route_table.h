#pragma once
// The JSON API's dispatch: one table of (method, path) -> handler, matched
// exactly and case-sensitively, with no trailing-slash tolerance. A handler
// reads the request's body map and client kind (each read once, here) and
// typed keys of them: a value of another type counts as absent.
//
// Runs on the requesting connection's thread; handlers may run at the same
// time on several connections.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http_request.h"
#include "api/http_response.h"

namespace ondrel::api {

// A body that is there but is no JSON object is answered 400 with this,
// before any handler runs.
inline constexpr const char* kBodyNotObject = "nội dung yêu cầu không phải một đối tượng JSON";

struct RouteInput {
  // `body`: the request's body read as an object (HTTPRequest::json).
  RouteInput(const HTTPRequest& r, Json body) : request(r), body(std::move(body)), client(r.client()) {}

  const HTTPRequest& request;
  const Json body;           // the body map; empty when there is none
  const std::string client;  // "ui", "agent" or "api": the source of every change

  // Body keys of one JSON type; anything else counts as absent.
  std::optional<std::string> string(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  const Json* object(std::string_view key) const;
  const Json* array(std::string_view key) const;
  // An array holding only strings; an array holding anything else is absent.
  std::optional<std::vector<std::string>> strings(std::string_view key) const;

  // Query keys: the text, and flags that are on only for "1".
  std::optional<std::string> query(std::string_view key) const;
  bool queryFlag(std::string_view key) const;
};

class RouteTable {
 public:
  using Handler = std::function<HTTPResponse(const RouteInput&)>;

  // Each (method, path) is added once.
  void add(std::string method, std::string path, Handler handler);

  bool has(const std::string& method, const std::string& path) const;

  // Every (method, path) of the table, in order, for what lists or checks
  // the API as a whole.
  std::vector<std::pair<std::string, std::string>> routes() const;

  // The handler's reply; notFound when nothing matches. No exception leaves:
  // one a handler does not answer itself becomes 500 with its text.
  HTTPResponse dispatch(const HTTPRequest& request) const;

 private:
  std::map<std::pair<std::string, std::string>, Handler> routes_;
};

}  // namespace ondrel::api
