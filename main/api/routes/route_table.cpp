/*
 * Reads typed values out of a request and finds the handler that answers it. The body getters
 * return nothing for a missing key or a value of the wrong type, so handlers test one result for
 * both cases. Dispatch looks up the route first, then parses the body, then runs the handler, so
 * an unknown path is 404 even when its body is bad.
 */
#include "api/routes/route_table.h"

#include <stdexcept>

namespace ondrel::api {

std::optional<std::string> RouteInput::string(std::string_view key) const { return memberString(body, key); }

std::optional<bool> RouteInput::boolean(std::string_view key) const { return memberBool(body, key); }

// The pointer leads into this input's own body and must not outlive it.
const Json* RouteInput::object(std::string_view key) const {
  const Json* v = jsonMember(body, key);
  return v && v->is_object() ? v : nullptr;
}

const Json* RouteInput::array(std::string_view key) const {
  const Json* v = jsonMember(body, key);
  return v && v->is_array() ? v : nullptr;
}

std::optional<std::vector<std::string>> RouteInput::strings(std::string_view key) const {
  const Json* v = array(key);
  if (!v) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& item : *v) {
    // One wrong item drops the whole list: ["a", 1] is absent, while [] is a present, empty list.
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::string> RouteInput::query(std::string_view key) const {
  auto it = request.query.find(std::string(key));
  if (it == request.query.end()) return std::nullopt;
  return it->second;
}

bool RouteInput::queryFlag(std::string_view key) const { return query(key) == "1"; }

void RouteTable::add(std::string method, std::string path, Handler handler) {
  auto key = std::make_pair(std::move(method), std::move(path));
  // Checked first because emplace would silently keep the old handler, and while the key still
  // holds its text for the message.
  if (routes_.contains(key)) throw std::logic_error("route added twice: " + key.first + " " + key.second);
  routes_.emplace(std::move(key), std::move(handler));
}

bool RouteTable::has(const std::string& method, const std::string& path) const {
  return routes_.contains({method, path});
}

std::vector<std::pair<std::string, std::string>> RouteTable::routes() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(routes_.size());
  for (const auto& [key, handler] : routes_) out.push_back(key);
  return out;
}

HTTPResponse RouteTable::dispatch(const HTTPRequest& request) const {
  auto it = routes_.find({request.method, request.path});
  if (it == routes_.end()) return HTTPResponse::notFound();
  std::optional<Json> body = request.json();
  if (!body) return HTTPResponse::error(kBodyNotObject, 400);
  try {
    // Built inside the try, so an exception from reading the client kind becomes a 500 too.
    const RouteInput input(request, std::move(*body));
    return it->second(input);
  } catch (const std::exception& e) {
    return HTTPResponse::error(e.what(), 500);
  } catch (...) {
    return HTTPResponse::error("internal error", 500);
  }
}

}  // namespace ondrel::api
