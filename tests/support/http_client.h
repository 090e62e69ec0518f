#pragma once
// A raw-socket HTTP client for tests of the local server: sends exact bytes
// (in chosen pieces) to 127.0.0.1 and reads the reply as it arrives, so tests
// can send what no well-behaved client library would.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel::testing {

struct HttpReply {
  int status = 0;                              // 0: no reply (closed without one)
  std::string statusLine;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string raw;                             // every byte received

  const std::string* header(std::string_view name) const;
};

// Splits a received reply (status line, headers, body).
HttpReply parseReply(std::string raw);

class RawConnection {
 public:
  // Connects to 127.0.0.1:port; throws std::runtime_error when it cannot.
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False when the server no longer takes bytes (closed or reset).
  bool send(std::string_view bytes);
  // Stops sending (the server sees the end of input).
  void shutdownSend();
  // Everything until the server closes, or until `timeout` passes.
  std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // At least `count` bytes (fewer when the server closes or time runs out).
  std::string readSome(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the server has closed the connection within `timeout`
  // (bytes arriving before the close are dropped).
  bool closedWithin(std::chrono::milliseconds timeout);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// One request: connects, sends `request` whole, reads the reply.
HttpReply roundTrip(std::uint16_t port, std::string_view request,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A request with the headers a well-behaved local client sends (Host with the
// port, and for a body Content-Type and Content-Length), plus `extra` lines.
std::string requestText(std::string_view method, std::string_view target, std::uint16_t port,
                        std::string_view body = {}, std::string_view extra = {});

}  // namespace ondrel::testing
