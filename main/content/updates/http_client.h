#pragma once
// The HTTP client the content updater and the account service talk through:
// no cookies, no cache, no stored credentials. By default a request is a GET
// whose redirects are followed, only to http and https and only a few times;
// the status and headers reported are the final response's. The account
// service turns redirects off (its tokens must never follow one), keeps the
// body of every status and bounds the whole exchange in time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ondrel {

// A failure below HTTP: no connection, a time-out, a broken transfer. Content
// operations pass it on unchanged.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpRequest {
  std::string url;
  std::string method = "GET";
  // Sent as the request body (POST and other methods); nothing: no body.
  std::optional<std::string> body;
  bool followRedirects = true;
  // Receive the bodies of every status, not only of 200 (bounded by maxBody).
  bool everyStatusBody = false;
  // A limit on the whole exchange, connection included; it shortens, never
  // lengthens, the client's own transfer limit.
  std::optional<std::chrono::milliseconds> totalLimit;
  std::vector<std::pair<std::string, std::string>> headers;
  // Time-out of this request's connection; a stalled transfer is bounded by
  // the client's idle and transfer limits.
  std::chrono::seconds timeout{60};
  // Keep a big download off expensive (metered) and constrained network paths.
  bool avoidExpensiveNetwork = false;
  // Stop receiving a body as soon as it passes this many bytes.
  std::optional<std::int64_t> maxBody;
  // Receive a 200 body into this file instead of memory; the file is removed
  // again when the transfer fails or the status is not 200. Such a download
  // has no whole-transfer limit, only the idle one: a big file on a slow line
  // must be able to arrive.
  std::optional<std::filesystem::path> bodyFile;
  // With bodyFile: a file already there is continued with a range request
  // (answered 206; a server that ignores the range answers 200 and the file
  // starts over), and a broken transfer keeps what arrived for the next one.
  bool resume = false;
};

struct HttpResponse {
  long status = 0;
  std::map<std::string, std::string> headers;  // final response, names lowercased
  std::string body;                            // bodies received into memory
  bool bodyTooLong = false;                    // stopped at maxBody

  std::optional<std::string> header(const std::string& lowercaseName) const {
    auto it = headers.find(lowercaseName);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Throws TransportError when no HTTP response arrives whole.
  virtual HttpResponse perform(const HttpRequest& request) = 0;
  // Any thread, at the end of the program: the transfers under way stop
  // within about a second and every later request fails at once, both with
  // TransportError. A client that cannot stop a transfer ignores it.
  virtual void abort() {}
};

struct HttpTimeouts {
  std::chrono::seconds idle{30};       // a transfer without data for this long fails
  std::chrono::seconds transfer{600};  // the whole transfer of a body held in memory
};

// libcurl, one easy handle per request. Linux's network layer tells no
// expensive path apart, so `avoidExpensiveNetwork` is carried but not acted on.
class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(HttpTimeouts timeouts = {});
  HttpResponse perform(const HttpRequest& request) override;
  // Checked by curl's progress callback, which runs at least once a second
  // even while a transfer stalls.
  void abort() override { aborted_.store(true); }

  static constexpr long MAX_REDIRECTS = 5;

 private:
  HttpTimeouts timeouts_;
  std::atomic<bool> aborted_{false};
};

}  // namespace ondrel
