/*
 * One background thread accepts connections and handles them one after another, while the test
 * thread registers pages and reads or awaits the recorded targets. Both sides share pages_ and
 * targets_ under lock_, and changed_ wakes waitFor after each handled request. Each connection
 * carries a single request and is then closed.
 */
#include "support/request_recorder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace ondrel::testing {

RequestRecorder::RequestRecorder() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname below reads the choice back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("the recorder cannot listen");
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket listens and port_ is set.
  thread_ = std::thread([this] { run(); });
}

RequestRecorder::~RequestRecorder() {
  // The thread must be joined before the socket is closed, since run() still polls it.
  stopping_ = true;
  thread_.join();
  ::close(listenFd_);
}

void RequestRecorder::serve(const std::string& path, const std::string& html) {
  std::lock_guard guard(lock_);
  pages_[path] = html;
}

std::vector<std::string> RequestRecorder::targets() const {
  std::lock_guard guard(lock_);
  return targets_;
}

bool RequestRecorder::waitFor(std::string_view prefix, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  // The condition is checked before sleeping, so requests that came earlier count as well.
  return changed_.wait_for(guard, timeout, [&] {
    std::size_t n = 0;
    for (const auto& t : targets_)
      if (t.compare(0, prefix.size(), prefix) == 0) ++n;
    return n >= count;
  });
}

void RequestRecorder::run() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stopping_ when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) handle(fd);
  }
}

void RequestRecorder::handle(int fd) {
  std::string request;
  char buf[4096];
  // Reads up to the blank line that ends the headers; a silent client is given up after 5 seconds
  // per read.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  // "GET /target HTTP/1.1"
  const auto a = request.find(' ');
  // For "GET /loaded?x=1 HTTP/1.1" the spaces are at 3 and 15, giving the 11 characters
  // "/loaded?x=1".
  const auto b = a == std::string::npos ? a : request.find(' ', a + 1);
  std::string target = b == std::string::npos ? "" : request.substr(a + 1, b - a - 1);
  std::string reply;
  {
    std::lock_guard guard(lock_);
    // Pages are found without the query, but the target is recorded with it.
    const auto page = pages_.find(target.substr(0, target.find('?')));
    if (page != pages_.end()) {
      reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
              std::to_string(page->second.size()) + "\r\nConnection: close\r\n\r\n" + page->second;
    } else {
      reply = "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
    }
    // Recorded before the reply is sent, so a client that has its answer is already in targets().
    if (!target.empty()) targets_.push_back(target);
  }
  changed_.notify_all();
  std::size_t sent = 0;
  while (sent < reply.size()) {
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
    // end the test process.
    const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace ondrel::testing
