#pragma once
// The server-sent event stream of the live document. One tick builds the
// document once and the same frame goes to every open stream.
//
// Threads: open() on the connection thread that read the request; tick() on
// the server's tick queue; every socket write, read and close on the server's
// I/O thread (the io_context). The client table is guarded by one lock, held
// only to copy, insert or remove.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <asio/io_context.hpp>

#include "common/json_read.h"

namespace ondrel::api {

// Sent once when a stream opens: status, headers and the reconnect delay.
inline constexpr std::string_view kStreamPreamble =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
    "Connection: keep-alive\r\n\r\nretry: 1000\n\n";

class EventStream {
 public:
  using LiveDocument = std::function<Json(bool spectrum, bool takeMeters)>;

  // `maxQueuedFrames`: a stream with this many frames unsent is closed (the
  // client reconnects after `retry`), so a stalled reader never grows memory.
  // `onClosed` runs once for every stream that ends.
  EventStream(asio::io_context& io, LiveDocument live, std::size_t maxQueuedFrames, std::function<void()> onClosed);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Takes over connected socket `fd` (closing it when streams are no longer
  // taken): sends the preamble and registers it for frames.
  void open(int fd);

  // One tick: the live document (spectrum only while streams are open, the
  // meters' window moved on every time), one frame to every open stream.
  void tick();

  std::size_t clients() const;

  // I/O thread: closes every stream and takes no new ones.
  void closeAll();

 private:
  struct Client;
  void deliver(const std::shared_ptr<Client>& client, const std::shared_ptr<const std::string>& frame);
  void writeNext(const std::shared_ptr<Client>& client);
  void close(const std::shared_ptr<Client>& client);

  asio::io_context& io_;
  LiveDocument live_;
  std::size_t maxQueuedFrames_;
  std::function<void()> onClosed_;

  mutable std::mutex lock_;  // guards clients_, nextId_ and accepting_
  std::map<std::uint64_t, std::shared_ptr<Client>> clients_;
  std::uint64_t nextId_ = 0;
  bool accepting_ = true;
};

}  // namespace ondrel::api
