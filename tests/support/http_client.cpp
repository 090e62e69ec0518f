/*
 * Sends caller-made bytes over a loopback TCP socket and takes the reply apart with a small
 * parser. roundTrip ties the parts together: it connects, sends, reads until the server closes or
 * time runs out, and parses what came. Tests that need finer control use RawConnection directly.
 * Its reading methods turn their time-out into one deadline for the whole call, so a server that
 * trickles bytes cannot extend it.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace ondrel::testing {

namespace {
using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped at zero because poll takes a negative time-out as waiting forever. With the deadline
  // past, poll still reports data that is already there.
  return static_cast<int>(std::max<long long>(left, 0));
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
}  // namespace

const std::string* HttpReply::header(std::string_view name) const {
  auto it = headers.find(lower(std::string(name)));
  return it == headers.end() ? nullptr : &it->second;
}

HttpReply parseReply(std::string raw) {
  HttpReply r;
  r.raw = std::move(raw);
  const auto end = r.raw.find("\r\n\r\n");
  // Without the blank line that ends the headers, only raw is filled and status stays 0.
  if (end == std::string::npos) return r;
  std::string_view head(r.raw.data(), end);
  auto eol = head.find("\r\n");
  r.statusLine = std::string(head.substr(0, eol));
  // In "HTTP/1.1 200 OK" the code starts at offset 9. A line of 12 characters or fewer leaves
  // status at 0.
  if (r.statusLine.size() > 12) r.status = std::atoi(r.statusLine.c_str() + 9);
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    // On the last header line eol is npos, so substr takes the rest and the loop ends after this
    // pass. A repeated header keeps its last value.
    const auto line = head.substr(0, eol);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string value(line.substr(colon + 1));
    value.erase(0, value.find_first_not_of(' '));
    r.headers[lower(std::string(line.substr(0, colon)))] = value;
  }
  // The 4 skips the blank line's "\r\n\r\n". The body is kept as received, with no decoding of
  // chunks or check against Content-Length.
  r.body = r.raw.substr(end + 4);
  return r;
}

RawConnection::RawConnection(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a SIGPIPE that would end the test.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawConnection::shutdownSend() { ::shutdown(fd_, SHUT_WR); }

std::string RawConnection::readSome(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string out;
  char buf[65536];
  while (out.size() < count) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, msLeft(deadline)) <= 0) break;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Whatever one recv brings is kept whole, so asking for 10 bytes may return 300.
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string RawConnection::readAll(std::chrono::milliseconds timeout) { return readSome(SIZE_MAX, timeout); }

bool RawConnection::closedWithin(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  char buf[65536];
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, msLeft(deadline)) <= 0) return false;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // An orderly close (0) and an error such as a reset both count as closed.
    if (n <= 0) return true;
  }
}

HttpReply roundTrip(std::uint16_t port, std::string_view request, std::chrono::milliseconds timeout) {
  RawConnection c(port);
  // The result is ignored, so a reply sent before the server stopped reading is still parsed.
  c.send(request);
  return parseReply(c.readAll(timeout));
}

std::string requestText(std::string_view method, std::string_view target, std::uint16_t port, std::string_view body,
                        std::string_view extra) {
  std::string r = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                  std::to_string(port) + "\r\n";
  // A POST with an empty body still announces Content-Length: 0.
  if (!body.empty() || method == "POST")
    r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  // Each extra line must bring its own "\r\n", since the one added next is the blank line that
  // ends the headers.
  r += extra;
  r += "\r\n";
  r += body;
  return r;
}

}  // namespace ondrel::testing
