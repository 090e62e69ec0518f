/*
 * Carries account requests from a plain address and fields to a JSON object or an exception. form,
 * get and call check the address, build an HttpRequest and hand it to send, which judges status
 * and body together. send and getText both go through exchange, the single place where limits are
 * imposed and the work moves to a worker thread. getText skips send because its 2xx body must come
 * back unparsed, so it repeats the refusal step itself.
 */
#include "account/account_rest.h"

#include "account/account_error.h"
#include "account/document_values.h"
#include "account/firebase_config.h"

namespace ondrel {

// The separator depends on `out` being non-empty, so the first pair gets none: a=1 and an empty b
// give "a=1&b=". No fields give an empty string.
std::string formEncode(const FormFields& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += k + "=" + percentEncode(v);
  }
  return out;
}

std::optional<Json> replyObject(const std::string& body) {
  auto parsed = parseJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

// The first source that fits wins. An error object without a text message still falls through to
// error_description. With no message at all, the trailing blank is trimmed, so status 503 gives
// "HTTP 503".
std::string refusalText(long status, const Json& reply) {
  std::string message;
  const Json* error = jsonMember(reply, "error");
  if (error && error->is_object() && memberString(*error, "message")) {
    message = *memberString(*error, "message");
  } else if (error && error->is_string()) {
    message = error->get<std::string>();
  } else if (auto d = memberString(reply, "error_description")) {
    message = *d;
  }
  std::string text = "HTTP " + std::to_string(status) + " " + message;
  auto first = text.find_first_not_of(" \t");
  auto last = text.find_last_not_of(" \t");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

Task<HttpResponse> AccountRest::exchange(HttpRequest request) {
  // These assignments overwrite whatever the caller put in the request.
  request.totalLimit = limit;
  // The cast drops fractions of a second, and the added second keeps this value above totalLimit:
  // 20000 ms gives 21 s, 1500 ms gives 2 s.
  request.timeout = std::chrono::duration_cast<std::chrono::seconds>(limit) + std::chrono::seconds(1);
  request.followRedirects = false;
  // Refused requests need their body too, since refusalText takes the message from it.
  request.everyStatusBody = true;
  request.maxBody = maxReplyBytes;
  request.bodyFile.reset();
  // Awaited through a named object: GCC 12 mishandles temporaries with
  // destructors inside a co_await expression.
  auto perform = [client = client_, request = std::move(request)] { return client->perform(request); };
  // The task holds its own shared pointer to the client, so the client lives until the worker is
  // done with it.
  auto reply = offMain(main_, workers_, std::move(perform));
  HttpResponse response = co_await reply;
  // Tested before any caller sees the status, so an overlong reply fails even with a 2xx.
  if (response.bodyTooLong) throw TransportError("câu trả lời quá lớn");
  co_return response;
}

Task<Json> AccountRest::send(HttpRequest request, Reply expect) {
  auto exchanged = exchange(std::move(request));
  HttpResponse response = co_await exchanged;
  std::optional<Json> object = replyObject(response.body);
  const bool done = response.status >= 200 && response.status <= 299;
  if (done && object) co_return std::move(*object);
  // An empty 204 reply gives {} under Reply::any; under Reply::object it falls to the next line
  // and throws BAD_REPLY with status 204.
  if (done && expect == Reply::any) co_return Json::object();
  if (done) throw AccountError(BAD_REPLY, static_cast<int>(response.status));
  const Json none = Json::object();
  // A body that is no JSON object, such as an HTML error page, is read as {}, which leaves just
  // "HTTP 502".
  throw AccountError(refusalText(response.status, object ? *object : none), static_cast<int>(response.status));
}

Task<Json> AccountRest::form(std::string url, FormFields fields) {
  // Thrown with status 0, so callers testing for 404 or 401 do not take it for a server's answer.
  if (!validAddress(url)) throw AccountError(BAD_ADDRESS);
  HttpRequest r;
  r.url = std::move(url);
  r.method = "POST";
  r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  r.body = formEncode(fields);
  auto sent = send(std::move(r));
  co_return co_await sent;
}

Task<Json> AccountRest::get(std::string url, std::string token, Reply expect) {
  if (!validAddress(url)) throw AccountError(BAD_ADDRESS);
  HttpRequest r;
  r.url = std::move(url);
  r.headers.emplace_back("Authorization", "Bearer " + token);
  auto sent = send(std::move(r), expect);
  co_return co_await sent;
}

Task<std::string> AccountRest::getText(std::string url, std::string token) {
  if (!validAddress(url)) throw AccountError(BAD_ADDRESS);
  HttpRequest r;
  r.url = std::move(url);
  r.headers.emplace_back("Authorization", "Bearer " + token);
  auto exchanged = exchange(std::move(r));
  HttpResponse response = co_await exchanged;
  // The body is moved out unparsed; only a refusal is read as JSON.
  if (response.status >= 200 && response.status <= 299) co_return std::move(response.body);
  const std::optional<Json> object = replyObject(response.body);
  const Json none = Json::object();
  throw AccountError(refusalText(response.status, object ? *object : none), static_cast<int>(response.status));
}

Task<Json> AccountRest::call(std::string method, std::string url, std::optional<Json> body,
                             std::optional<std::string> token, Reply expect) {
  if (!validAddress(url)) throw AccountError(BAD_ADDRESS);
  HttpRequest r;
  r.url = std::move(url);
  r.method = std::move(method);
  if (token) r.headers.emplace_back("Authorization", "Bearer " + *token);
  // No body means no Content-Type either, while an empty object is still sent as "{}".
  if (body) {
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = body->dump();
  }
  auto sent = send(std::move(r), expect);
  co_return co_await sent;
}

}  // namespace ondrel
