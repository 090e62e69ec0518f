/*
 * Sends each tick's live document as one server-sent event to the clients connected at that
 * moment. A socket enters through open(), which registers it under the lock and leaves the rest to
 * the I/O thread; tick() copies the client list, builds one shared frame and posts it there. On
 * that thread deliver() queues, writeNext() drains the queue one write at a time, and close() ends
 * a stream. Queues and flags need no lock because one thread touches them.
 */
#include "api/event_stream.h"

#include <unistd.h>

#include <deque>
#include <vector>

#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include "api/http_response.h"

namespace ondrel::api {

struct EventStream::Client {
  explicit Client(asio::io_context& io) : socket(io) {}
  std::uint64_t id = 0;
  asio::ip::tcp::socket socket;
  // I/O thread only from here on.
  std::deque<std::shared_ptr<const std::string>> queue;
  bool writing = false;
  bool closed = false;
  char input[1024];
};

EventStream::EventStream(asio::io_context& io, LiveDocument live, std::size_t maxQueuedFrames,
                         std::function<void()> onClosed)
    : io_(io), live_(std::move(live)), maxQueuedFrames_(maxQueuedFrames), onClosed_(std::move(onClosed)) {}

EventStream::~EventStream() = default;

void EventStream::open(int fd) {
  auto client = std::make_shared<Client>(io_);
  {
    // Held from the accepting_ check to the insert, so closeAll() either finds this client in the
    // table or makes open() refuse it. onClosed_ also runs under this lock here, so it must not
    // call back into the stream.
    std::lock_guard lock(lock_);
    asio::error_code ec;
    if (accepting_) client->socket.assign(asio::ip::tcp::v4(), fd, ec);
    if (!accepting_ || ec) {
      ::close(fd);
      if (onClosed_) onClosed_();
      return;
    }
    client->id = nextId_++;
    clients_.emplace(client->id, client);
  }
  static const auto preamble = std::make_shared<const std::string>(kStreamPreamble);
  asio::post(io_, [this, client] {
    deliver(client, preamble);
    // Read once: the end of input (or an error) ends the stream; bytes a
    // client sends are ignored and never read again.
    client->socket.async_read_some(asio::buffer(client->input), [this, client](asio::error_code ec, std::size_t) {
      if (ec) close(client);
    });
  });
}

void EventStream::tick() {
  std::vector<std::shared_ptr<Client>> open;
  {
    std::lock_guard lock(lock_);
    open.reserve(clients_.size());
    for (const auto& [id, client] : clients_) open.push_back(client);
  }
  Json doc = live_ ? live_(!open.empty(), true) : Json::object();
  if (open.empty()) return;
  std::string text;
  try {
    // The replace handler turns invalid UTF-8 into replacement characters where the default would
    // throw and lose the frame.
    text = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return;  // no frame this tick
  }
  auto frame = std::make_shared<const std::string>("data: " + text + "\n\n");
  asio::post(io_, [this, open = std::move(open), frame] {
    for (const auto& client : open) deliver(client, frame);
  });
}

void EventStream::deliver(const std::shared_ptr<Client>& client, const std::shared_ptr<const std::string>& frame) {
  if (client->closed) return;
  // The frame being written still counts, as it leaves the queue only when its write ends. With a
  // limit of 2, one frame in flight and one waiting, the next closes the stream.
  if (client->queue.size() >= maxQueuedFrames_) {
    close(client);
    return;
  }
  client->queue.push_back(frame);
  if (!client->writing) writeNext(client);
}

void EventStream::writeNext(const std::shared_ptr<Client>& client) {
  client->writing = true;
  // async_write borrows these bytes. They stay valid because the queue holds the frame until the
  // handler pops it, and push_back on a deque does not move existing elements.
  const auto& front = client->queue.front();
  asio::async_write(client->socket, asio::buffer(*front), [this, client](asio::error_code ec, std::size_t) {
    client->writing = false;
    if (client->closed) return;
    client->queue.pop_front();
    if (ec) {
      close(client);
      return;
    }
    if (!client->queue.empty()) writeNext(client);
  });
}

void EventStream::close(const std::shared_ptr<Client>& client) {
  if (client->closed) return;
  // Set before the socket closes: the pending read and write handlers still run afterwards and
  // find the flag, so onClosed_ is not called twice.
  client->closed = true;
  asio::error_code ignored;
  client->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  client->socket.close(ignored);
  {
    std::lock_guard lock(lock_);
    clients_.erase(client->id);
  }
  if (onClosed_) onClosed_();
}

std::size_t EventStream::clients() const {
  std::lock_guard lock(lock_);
  return clients_.size();
}

void EventStream::closeAll() {
  std::vector<std::shared_ptr<Client>> open;
  {
    std::lock_guard lock(lock_);
    accepting_ = false;
    for (const auto& [id, client] : clients_) open.push_back(client);
  }
  // Works on the copy because close() takes the lock itself and erases from the table.
  for (const auto& client : open) close(client);
}

}  // namespace ondrel::api
