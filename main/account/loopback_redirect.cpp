/*
 * Receives the browser's return from a sign-in on a loopback port and shows the outcome in the
 * tab. open binds the port and starts a thread that serves connections until a request carries the
 * expected state, the time limit passes or the owner closes it. The thread passes the request
 * target to the completion, then holds that connection until respond supplies a page, close is
 * called or a last wait runs out. closed_ settles whether the thread or the owner ended the
 * attempt; the page and stopped_ are shared under answerLock_.
 */
#include "account/loopback_redirect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ondrel {

namespace {

using Clock = std::chrono::steady_clock;

// A connection that sends nothing (a browser's speculative one) is dropped
// after this, and at most this many wait at once.
constexpr auto CLIENT_IDLE = std::chrono::seconds(10);
constexpr std::size_t MAX_CLIENTS = 16;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must be present: "%2F" gives 2 * 16 + 15 = 47, a slash, while "%2" and "%zz"
    // stay as written. A plus is not turned into a space.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The length is in bytes, as HTTP counts it, which matters for the Vietnamese text in the pages.
std::string reply(int status, const char* reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

constexpr const char* PAGE_HEAD = "<!doctype html><meta charset=\"utf-8\"><title>Ondrel</title>";
constexpr const char* DONE_TEXT =
    "<p>Đã đăng nhập. Bạn có thể đóng thẻ này và quay lại Ondrel.</p>"
    "<p>Signed in. You can close this tab and return to Ondrel.</p>";
constexpr const char* CANCELLED_TEXT =
    "<p>Đã huỷ đăng nhập. Bạn có thể đóng thẻ này.</p><p>Sign-in cancelled. You can close this tab.</p>";
constexpr const char* FAILED_TEXT = "<p>Đăng nhập không thành công. / Sign-in failed.</p>";
constexpr const char* PENDING_TEXT =
    "<p>Ondrel đang hoàn tất đăng nhập: xem kết quả trong cửa sổ của Ondrel.</p>"
    "<p>Ondrel is finishing the sign-in: see its window for the result.</p>";

std::string escapeHTML(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void sendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a tab that has gone away into an error here instead of a SIGPIPE that
    // would end the process. The sockets do not block, so a full send buffer also ends the sending
    // and cannot hold up the thread.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

struct Client {
  int fd;
  std::string data;
  Clock::time_point since;
};

}  // namespace

// Keeps order and repeated names. Splitting comes before decoding, so an encoded "&" or "=" stays
// inside its item. For "?a=1&b&c=#x" the result is a with "1", b with no value and c with an empty
// one.
std::vector<std::pair<std::string, std::optional<std::string>>> queryItems(const std::string& url) {
  std::vector<std::pair<std::string, std::optional<std::string>>> items;
  auto q = url.find('?');
  if (q == std::string::npos) return items;
  std::string_view query(url);
  query = query.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) items.emplace_back(percentDecode(item), std::nullopt);
    else items.emplace_back(percentDecode(item.substr(0, eq)), percentDecode(item.substr(eq + 1)));
  }
  return items;
}

std::unique_ptr<LoopbackRedirect> LoopbackRedirect::open(std::string state, std::chrono::milliseconds limit,
                                                         Done done) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below reads back which one, for
  // redirectURI.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return nullptr;
  }
  // From here the object owns the socket, so returning null after a failed pipe still closes it
  // through the destructor.
  std::unique_ptr<LoopbackRedirect> r(
      new LoopbackRedirect(fd, ntohs(addr.sin_port), std::move(state), limit, std::move(done)));
  if (r->wake_[0] < 0) return nullptr;
  // Started last, once nothing can fail any more, because run uses the socket and the pipe at
  // once.
  r->thread_ = std::thread([p = r.get()] { p->run(); });
  return r;
}

LoopbackRedirect::LoopbackRedirect(int listener, int port, std::string state, std::chrono::milliseconds limit,
                                   Done done)
    : listener_(listener), port_(port), state_(std::move(state)), limit_(limit), done_(std::move(done)) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

// The descriptors are closed after the join, as the thread may still be polling them. The thread
// also runs the completion, so the object must not be destroyed from inside it: it would join
// itself.
LoopbackRedirect::~LoopbackRedirect() {
  close();
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

std::string LoopbackRedirect::page(Outcome outcome, const std::string& reason) {
  switch (outcome) {
    case Outcome::done: return std::string(PAGE_HEAD) + DONE_TEXT;
    case Outcome::cancelled: return std::string(PAGE_HEAD) + CANCELLED_TEXT;
    case Outcome::failed: break;
  }
  // The reason is escaped because it goes into HTML.
  return std::string(PAGE_HEAD) + FAILED_TEXT + "<p>" + escapeHTML(reason) + "</p>";
}

void LoopbackRedirect::respond(Outcome outcome, const std::string& reason) {
  {
    std::lock_guard<std::mutex> g(answerLock_);
    // The first outcome stands; later calls change nothing. It may come before the thread starts
    // to wait, which then finds the page already there.
    if (!page_) page_ = page(outcome, reason);
  }
  answered_.notify_all();
}

std::string LoopbackRedirect::redirectURI() const {
  return "http://127.0.0.1:" + std::to_string(port_) + PATH;
}

void LoopbackRedirect::close() {
  {
    // Set under the lock so that the waiting thread cannot test the flag, miss the notification
    // and sleep on. This comes before the early return below because run sets closed_ itself once
    // it has a result, and its wait for a page must still be cut short.
    std::lock_guard<std::mutex> g(answerLock_);
    stopped_ = true;
  }
  answered_.notify_all();
  if (closed_.exchange(true)) return;
  if (wake_[1] >= 0) {
    // The byte is never read, so the pipe stays readable and a poll that starts after this write
    // returns at once too.
    const char c = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
  }
}

// Judges a request line of the form "GET <target> HTTP/1.1". It returns the refusal to send, or an
// empty text with `accepted` set. A refused request does not end the attempt; run keeps listening.
std::string LoopbackRedirect::answer(const std::string& line, bool& accepted) const {
  accepted = false;
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) return reply(400, "Bad Request", "");
  const std::string method = line.substr(0, sp1);
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string path = target.substr(0, target.find_first_of("?#"));
  if (path != PATH) return reply(404, "Not Found", "");
  if (method != "GET") return reply(405, "Method Not Allowed", "");
  // The first `state` decides, as it does for the completion.
  for (const auto& [name, value] : queryItems(target)) {
    if (name != "state") continue;
    // A `state` without "=" has no value and so never equals the expected one.
    if (value != state_) break;
    accepted = true;
    return {};  // answered with the outcome
  }
  return reply(400, "Bad Request", "");
}

void LoopbackRedirect::run() {
  const auto end = Clock::now() + limit_;
  std::vector<Client> clients;
  std::optional<std::string> accepted;
  int waitingFd = -1;  // the accepted request, answered once the outcome is known
  bool timedOut = false;
  while (!closed_) {
    const auto now = Clock::now();
    if (now >= end) {
      timedOut = true;
      break;
    }
    // Idle connections go; the next wake-up is the nearest deadline.
    auto wakeAt = end;
    for (auto it = clients.begin(); it != clients.end();) {
      // `since` is the time of connecting and is not renewed by data, so this bounds the whole
      // time a client has to send its request head.
      if (now - it->since >= CLIENT_IDLE) {
        ::close(it->fd);
        it = clients.erase(it);
        continue;
      }
      wakeAt = std::min(wakeAt, it->since + CLIENT_IDLE);
      ++it;
    }
    std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (const auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
    // The cast cuts fractions off: with 0.4 ms left it gives 0, and poll would return at once over
    // and over until the deadline. Adding 1 makes it wait past it.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count() + 1;
    const int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(wait, 60'000)));
    if (n < 0 && errno != EINTR) {
      timedOut = true;  // a listener that cannot wait any more ends the attempt like its time limit
      break;
    }
    if (n <= 0) continue;
    if (fds[1].revents) break;
    // Entry i of fds belongs to clients[i - 2], after the listener and the pipe. The list must
    // keep its shape during this loop, so finished clients are marked with fd -1 and erased
    // afterwards.
    for (std::size_t i = 2; i < fds.size() && !accepted; ++i) {
      if (!fds[i].revents) continue;
      Client& c = clients[i - 2];
      char buf[2048];
      ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // End of stream or a real error. A request line already received is still judged; a client
      // that sent no full line is closed without a reply.
      bool finished = got <= 0;
      if (got > 0) c.data.append(buf, static_cast<std::size_t>(got));
      // The whole head is read first (a browser sends no body), so no unread
      // bytes turn the close into a reset that loses the reply.
      const auto eol = c.data.find("\r\n");
      const bool whole = c.data.find("\r\n\r\n") != std::string::npos || finished;
      std::string text;
      bool ok = false;
      if (eol != std::string::npos && whole) {
        text = answer(c.data.substr(0, eol), ok);
        if (ok) accepted = c.data.substr(0, eol);
      } else if (c.data.size() >= MAX_REQUEST) {
        text = reply(431, "Request Header Fields Too Large", "");
      } else if (!finished) {
        continue;
      }
      if (ok) {
        // The descriptor leaves the client entry, so neither the erasing nor the closing of
        // leftover clients touches the connection that is still owed its page.
        waitingFd = c.fd;
        c.fd = -1;
        continue;
      }
      if (!text.empty()) sendAll(c.fd, text);
      ::shutdown(c.fd, SHUT_WR);
      ::close(c.fd);
      c.fd = -1;
    }
    clients.erase(std::remove_if(clients.begin(), clients.end(), [](const Client& c) { return c.fd < 0; }),
                  clients.end());
    if (accepted) break;
    // New connections come after the clients are served, since adding or dropping one earlier
    // would break the index match with fds.
    if (fds[0].revents) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        // Clients are appended as they connect, so the front one is the oldest and makes room for
        // the new one.
        if (clients.size() >= MAX_CLIENTS) {
          ::close(clients.front().fd);
          clients.erase(clients.begin());
        }
        clients.push_back({fd, {}, Clock::now()});
      }
    }
  }
  for (const auto& c : clients) ::close(c.fd);
  // Whoever sets the flag first decides. If the owner had closed already, the completion is not
  // called; otherwise a later close finds the flag set and returns early.
  const bool ownerClosed = closed_.exchange(true);
  if (!ownerClosed && accepted) {
    // The target of the request line "GET <target> HTTP/1.1".
    const auto sp1 = accepted->find(' ');
    const auto sp2 = accepted->find(' ', sp1 + 1);
    // Both spaces exist, since answer accepts no line without them. The completion runs on this
    // thread, and the browser waits until it returns.
    done_(accepted->substr(sp1 + 1, sp2 - sp1 - 1));
  } else if (!ownerClosed && timedOut) {
    done_(std::nullopt);
  }
  if (waitingFd < 0) return;
  std::string text;
  {
    std::unique_lock<std::mutex> g(answerLock_);
    answered_.wait_for(g, ANSWER_LIMIT, [&] { return page_.has_value() || stopped_; });
    // A page given by respond wins even after a close. Without one, the tab reads cancelled if the
    // owner stopped, or still pending if the wait ran out.
    text = page_ ? *page_ : std::string(PAGE_HEAD) + (stopped_ ? CANCELLED_TEXT : PENDING_TEXT);
  }
  sendAll(waitingFd, reply(200, "OK", text));
  ::shutdown(waitingFd, SHUT_WR);
  ::close(waitingFd);
}

}  // namespace ondrel
