#pragma once
// The program's only network endpoint: HTTP/1.1 on 127.0.0.1, one request
// per connection. It serves the web front end and media files, hands every
// other request to the route function, and streams the live document.
//
// Threads:
//   I/O thread ("pemblo.http.listener", an asio io_context): the listener and
//     its port retries, server.json, the ready callback, event-stream writes.
//   One thread per accepted connection: read, parse, check, serve or route,
//     send. Routes may render for minutes or wait for the main thread, so a
//     fixed pool would starve.
//   Tick queue ("pemblo.http.sse"): the event stream's 33 ms tick.
// The route and live-document functions are called on those threads
// concurrently; they guard their own state.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "api/event_stream.h"
#include "api/http_request.h"
#include "api/http_response.h"
#include "api/static_files.h"
#include "common/serial_queue.h"
#include "core/services.h"

namespace asio {
class io_context;
}

namespace ondrel::api {

struct ServerLimits {
  std::chrono::milliseconds requestTimeout{30'000};  // from accept to a complete request
  std::chrono::milliseconds sendStall{60'000};       // a reply with no progress for this long is dropped
  std::size_t maxConnections = 256;                  // streams included; more are closed at once
  std::chrono::milliseconds streamBacklog{2'000};    // unsent frames a stream may hold
  std::chrono::milliseconds retryDelay{50};          // before the next port is tried
  std::chrono::milliseconds acceptPause{50};         // after a transient accept error
  std::chrono::milliseconds tickInterval{33};
  std::chrono::milliseconds linger{1'000};           // input drained after a reply
};

struct ServerOptions {
  std::uint16_t port = 47815;  // 0: a port the system picks
  bool testMode = false;
  std::filesystem::path infoFile;             // server.json; empty: none written
  StaticSite site;
  std::function<std::string()> timestamp;     // "started" of server.json
  std::function<void(const std::string&)> console;  // one line; standard output when unset
  ServerLimits limits;
};

struct ServerHooks {
  // Every request that is not the event stream and not a static file.
  std::function<HTTPResponse(const HTTPRequest&)> route;
  // The live document; the stream's tick asks for it with takeMeters true.
  EventStream::LiveDocument live;
};

class HTTPServer final : public ApiServer {
 public:
  HTTPServer(ServerOptions options, ServerHooks hooks);
  // Closes the listener and every connection and waits for their threads
  // (a request thread that destroys the server is not waited for).
  ~HTTPServer() override;
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Starts listening on the port, or on one of the ten above it when taken.
  // Any thread; returns at once.
  void start(int attempt = 0) override;

  // The port tried or bound: the configured one until a start binds, then
  // the bound one.
  int port() const override { return port_.load(); }

  // Called with the bound port on the I/O thread each time a listener is ready.
  void setOnReady(std::function<void(std::uint16_t)> onReady);

  // Open connections, streams included.
  std::size_t connections() const { return connections_.load(); }
  std::size_t streams() const { return stream_->clients(); }

 private:
  using Clock = std::chrono::steady_clock;

  void listen(int attempt);
  void retry(int attempt);
  void failed(int attempt, int error);
  void ready();
  void writeServerInfo();
  void startTicks();
  void waitForConnections();
  void acceptPending();
  void accepted(int fd);

  void serveConnection(int fd, Clock::time_point acceptedAt);
  std::optional<HTTPRequest> readRequest(int fd, Clock::time_point acceptedAt);
  HTTPResponse respond(const HTTPRequest& request);
  bool send(int fd, const HTTPResponse& response);
  void lingerAndClose(int fd);
  void finishConnection(int fd, bool closeIt);
  void released();
  void say(const std::string& line);

  ServerOptions options_;
  ServerHooks hooks_;
  std::atomic<std::uint16_t> port_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> refusedOnce_{false};

  std::mutex readyLock_;
  std::function<void(std::uint16_t)> onReady_;

  struct Io;  // the io_context, listener and timers (I/O thread only)
  std::unique_ptr<Io> io_;
  std::unique_ptr<EventStream> stream_;
  std::thread ioThread_;
  SerialQueue ticks_{"pemblo.http.sse"};
  std::mutex tickLock_;
  std::unique_ptr<QueueTimer> tickTimer_;  // created at the first ready, never stopped while running

  std::atomic<std::size_t> connections_{0};
  std::mutex connLock_;  // guards connFds_ and connThreads_
  std::condition_variable connDone_;
  std::set<int> connFds_;
  std::size_t connThreads_ = 0;
};

}  // namespace ondrel::api
