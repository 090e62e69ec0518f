// Outside bytes through the request parser and the values derived from it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/http_request.h"
#include "api/http_response.h"
#include "api/request_checks.h"
#include "common/json_read.h"

// Feeds one arbitrary byte string to parseRequest and, when a request comes back, on to its json,
// client and check steps and a JSON reply; decodeTarget gets the same raw bytes either way.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ondrel::api;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto request = parseRequest(bytes)) {
    (void)request->json();
    (void)request->client();
    (void)checkRequest(*request, 47815);
    (void)HTTPResponse::json(ondrel::Json{{"path", request->path}, {"query", request->query}});
  }
  (void)decodeTarget(bytes);
  return 0;
}
