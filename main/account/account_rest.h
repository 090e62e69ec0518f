#pragma once
// The one framing of every account request: a whole-request time limit, no
// redirects (a 3xx is a refused request, so tokens never follow one), a bound
// on the reply's size, the reply read as a JSON object, and a refused request
// turned into an AccountError "HTTP <status> <message>" that carries the status.
// The document database's reads and writes also ask for a JSON object on
// success, so that a garbled reply never passes for a done write or an empty
// listing.
//
// Each request runs on a worker thread; the calling coroutine continues on the
// main queue. Nothing here logs a request's address, headers or body.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/async_task.h"
#include "common/json_read.h"
#include "content/updates/http_client.h"

namespace ondrel {

using FormFields = std::vector<std::pair<std::string, std::string>>;

class AccountRest {
 public:
  AccountRest(std::shared_ptr<HttpClient> client, MainQueue& main, WorkerThreads& workers)
      : client_(std::move(client)), main_(main), workers_(workers) {}

  // The whole-request limit; whatever a request asks for, this holds.
  std::chrono::milliseconds limit{std::chrono::seconds(20)};
  // Replies beyond this many bytes fail; ours are small documents.
  std::int64_t maxReplyBytes = 8 << 20;

  // What the body of a 2xx reply must be.
  enum class Reply {
    any,     // an empty or non-object body reads as an empty object
    object,  // anything but a JSON object fails with AccountError BAD_REPLY
  };

  // Performs one request and returns the reply object of a 2xx status;
  // throws AccountError for any other status (and for a body `expect` does
  // not take) and TransportError when no whole reply arrives.
  Task<Json> send(HttpRequest request, Reply expect = Reply::any);
  // A form POST; the fields are sent in their order.
  Task<Json> form(std::string url, FormFields fields);
  // An authorised GET.
  Task<Json> get(std::string url, std::string token, Reply expect = Reply::any);
  // An authorised GET whose 2xx body is returned as it came, for replies
  // read piece by piece (a listing); refusals fail as for get.
  Task<std::string> getText(std::string url, std::string token);
  // Any method, an optional JSON body, optional authorisation.
  Task<Json> call(std::string method, std::string url, std::optional<Json> body, std::optional<std::string> token,
                  Reply expect = Reply::any);

 private:
  // The request within the limits above; a reply too long fails.
  Task<HttpResponse> exchange(HttpRequest request);

  std::shared_ptr<HttpClient> client_;
  MainQueue& main_;
  WorkerThreads& workers_;
};

// key=value pairs joined by "&", values percent-encoded (keys as they are).
std::string formEncode(const FormFields& fields);
// The reply body as an object; nothing for anything else. Moved, never
// copied: a deeply nested reply is only ever walked by bounded readers.
std::optional<Json> replyObject(const std::string& body);
// "HTTP <status> <message>" of a refused request, the message from the reply's
// error.message, error (a string) or error_description, trimmed.
std::string refusalText(long status, const Json& reply);

}  // namespace ondrel
