/*
 * Serves HTTP on the loopback address, one request per connection. One I/O thread listens, accepts
 * and does the event stream's socket work; each accepted connection gets a detached thread that
 * checks the peer's user, reads the request, answers it and closes, or hands the socket to the
 * stream. A tick queue drives the stream's frames. Connection threads are tracked by descriptor
 * and count under connLock_, so the destructor can wake them and wait until they have left the
 * object.
 */
#include "api/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "api/peer_owner.h"
#include "api/request_checks.h"
#include "common/atomic_file.h"
#include "common/numbers.h"
#include "common/thread_name.h"

namespace ondrel::api {

namespace {

// Lets the destructor tell whether it runs on a connection thread, which it must then leave out of
// its wait.
thread_local bool onConnectionThread = false;

constexpr std::size_t kPiece = 65'536;
constexpr int kAcceptBatch = 8;  // connections accepted per wake-up of the I/O thread

// A deadline already past gives 0, which makes poll() check once without waiting; a negative value
// would make it wait forever. The upper bound keeps the result within an int.
int millisUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1'000'000'000));
}

// Waits for `events` on `fd` until `deadline`; false on timeout or a hang-up
// with nothing else to do.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, millisUntil(deadline));
    // A hang-up or error counts as ready: the recv or send that follows then reports it.
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n == 0) return false;
    // A signal only restarts the wait, and the time left is worked out again from the same
    // deadline.
    if (errno != EINTR) return false;
  }
}

// Errors after which the same listener can go on: short resources or one failed connection. Others
// make acceptPending() replace the listener.
bool transientAcceptError(int e) {
  switch (e) {
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
    case ECONNABORTED: case EPERM: case EPROTO: case EINTR:
      return true;
    default:
      return false;
  }
}

}  // namespace

// What the I/O thread works with. The context comes first because the other members are built on
// it and must be destroyed before it.
struct HTTPServer::Io {
  asio::io_context context;
  // Keeps run() from returning while nothing is pending; the destructor resets it to let the
  // thread end.
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
  asio::steady_timer retryTimer{context};
  asio::steady_timer acceptTimer{context};
  int attempt = 0;  // of the current listener
};

HTTPServer::HTTPServer(ServerOptions options, ServerHooks hooks)
    : options_(std::move(options)), hooks_(std::move(hooks)), port_(options_.port), io_(std::make_unique<Io>()) {
  const auto tick = std::max<std::int64_t>(options_.limits.tickInterval.count(), 1);
  // How many ticks fit in the allowed backlog: 2000 with a tick of 100 gives 20 frames. At least
  // 1, as a limit of 0 would close each stream at its first delivery.
  const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(options_.limits.streamBacklog.count() / tick, 1));
  stream_ = std::make_unique<EventStream>(io_->context, hooks_.live, frames, [this] { released(); });
  // Started last, when the stream and the context it runs are in place.
  ioThread_ = std::thread([this] {
    nameThisThread("pemblo.http.listener");
    io_->context.run();
  });
}

HTTPServer::~HTTPServer() {
  // Set before anything is stopped, so the read, send and linger loops and a listener about to be
  // retried give up.
  stopping_ = true;
  // The tick first (it posts to the I/O thread), and a run under way waited for.
  {
    std::lock_guard lock(tickLock_);
    if (tickTimer_) tickTimer_->cancel();
  }
  ticks_.sync([] {});
  // Posted because the acceptor, timers and stream clients belong to the I/O thread. Once the
  // pending handlers have run and the work guard is gone, run() returns and the join below
  // succeeds.
  asio::post(io_->context, [this] {
    asio::error_code ignored;
    if (io_->acceptor) io_->acceptor->close(ignored);
    io_->retryTimer.cancel();
    io_->acceptTimer.cancel();
    stream_->closeAll();
    io_->work.reset();
  });
  ioThread_.join();
  std::unique_lock lock(connLock_);
  // Wakes threads blocked in poll() now and not at their deadlines. Under the lock no listed
  // descriptor can be closed and its number reused in between.
  for (int fd : connFds_) ::shutdown(fd, SHUT_RDWR);
  // A connection thread may itself be running this destructor; waiting for a count of 0 would then
  // wait for itself.
  const std::size_t self = onConnectionThread ? 1 : 0;
  connDone_.wait(lock, [&] { return connThreads_ <= self; });
}

void HTTPServer::setOnReady(std::function<void(std::uint16_t)> onReady) {
  std::lock_guard lock(readyLock_);
  onReady_ = std::move(onReady);
}

void HTTPServer::say(const std::string& line) {
  if (options_.console) {
    options_.console(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void HTTPServer::start(int attempt) {
  asio::post(io_->context, [this, attempt] { listen(attempt); });
}

// Opens the listener on the I/O thread, replacing an earlier one. Success ends in ready() and the
// first wait; a failure goes to retry() with the next port.
void HTTPServer::listen(int attempt) {
  if (stopping_) return;
  asio::error_code ignored;
  if (io_->acceptor) io_->acceptor->close(ignored);
  io_->acceptor.reset();

  // Close-on-exec from the start: a browser or file manager the program
  // starts never inherits the listener.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    retry(attempt);
    return;
  }
  // Address reuse, never port sharing: a second instance must not split
  // the requests with this one.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port_.load());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // Saved at once, since close() may overwrite errno.
    const int e = errno;
    ::close(fd);
    failed(attempt, e);
    return;
  }
  socklen_t n = sizeof addr;
  // With port 0 the kernel picks a free one, so the real number is read back for the checks, the
  // info file and the callback.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &n) == 0) port_ = ntohs(addr.sin_port);
  auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(io_->context);
  asio::error_code ec;
  acceptor->assign(asio::ip::tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    failed(attempt, ec.value());
    return;
  }
  io_->acceptor = std::move(acceptor);
  io_->attempt = attempt;
  // Clients told of the port here can connect at once: the socket already listens, and the kernel
  // queues them until the wait below begins.
  ready();
  waitForConnections();
}

void HTTPServer::failed(int attempt, int error) {
  say("! listener on " + formatInt(port_.load()) + " failed: " + std::strerror(error));
  retry(attempt);
}

void HTTPServer::retry(int attempt) {
  // Counting from attempt 0 on port 5000, the tries run from 5000 to 5010, the last being attempt
  // 10. The check on 65535 keeps the increment from wrapping to 0.
  if (attempt > 9 || port_.load() == 65535) {
    say("! no free port for the API");
    return;
  }
  port_ = static_cast<std::uint16_t>(port_.load() + 1);
  io_->retryTimer.expires_after(options_.limits.retryDelay);
  io_->retryTimer.async_wait([this, attempt](asio::error_code ec) {
    // A cancelled timer arrives with an error and must not open a listener again.
    if (!ec) listen(attempt + 1);
  });
}

// Runs each time a listener opens, also after one was replaced, so the info file and the callback
// get the new port. The file is written first, so a callback can already find it.
void HTTPServer::ready() {
  writeServerInfo();
  startTicks();
  const std::uint16_t p = port_.load();
  say("Ondrel API on http://127.0.0.1:" + formatInt(p) + "/");
  std::function<void(std::uint16_t)> onReady;
  {
    std::lock_guard lock(readyLock_);
    // Copied under the lock and called outside it, so the callback may itself call setOnReady()
    // without deadlock.
    onReady = onReady_;
  }
  if (onReady) onReady(p);
}

void HTTPServer::writeServerInfo() {
  if (options_.infoFile.empty()) return;
  const std::uint16_t p = port_.load();
  const Json info = {
      {"port", p},
      {"url", "http://127.0.0.1:" + formatInt(p)},
      {"pid", static_cast<std::int64_t>(::getpid())},
      {"test_mode", options_.testMode},
      {"started", options_.timestamp ? options_.timestamp() : std::string()},
  };
  try {
    // Whole or not at all: tests and the agent script poll this file.
    writeFileAtomically(options_.infoFile, info.dump(2) + "\n");
  } catch (const std::exception&) {
    // The server runs on without it.
  }
}

void HTTPServer::startTicks() {
  std::lock_guard lock(tickLock_);
  // A replaced listener keeps the running timer. Since the destructor sets stopping_ before it
  // takes this lock, it either finds the timer to cancel or none is made.
  if (tickTimer_ || stopping_) return;
  tickTimer_ = ticks_.schedule(std::chrono::milliseconds(0), options_.limits.tickInterval, [this] { stream_->tick(); });
}

void HTTPServer::waitForConnections() {
  if (!io_->acceptor) return;
  // Waits for readiness only and accepts nothing, which leaves accept4 and its flags to
  // acceptPending().
  io_->acceptor->async_wait(asio::ip::tcp::acceptor::wait_read,
                            [this, acceptor = io_->acceptor.get()](asio::error_code ec) {
                              // A handler left over from a listener since replaced is dropped
                              // here.
                              if (ec || stopping_ || acceptor != io_->acceptor.get()) return;
                              acceptPending();
                            });
}

void HTTPServer::acceptPending() {
  const int listener = io_->acceptor->native_handle();
  // A few at a time: under a steady flow of requests the backlog is never
  // empty, and the stream's writes queued behind this handler would starve.
  for (int taken = 0;; ++taken) {
    if (taken == kAcceptBatch) {
      // If connections are still queued, the new wait completes at once, but behind the handlers
      // already waiting.
      waitForConnections();
      return;
    }
    // accept4: close-on-exec on every connection, set atomically.
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      accepted(fd);
      continue;
    }
    const int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) {
      waitForConnections();
      return;
    }
    if (transientAcceptError(e)) {
      // Without the pause the connection still in the backlog would wake the handler again at
      // once, and the thread would spin until resources return.
      io_->acceptTimer.expires_after(options_.limits.acceptPause);
      io_->acceptTimer.async_wait([this](asio::error_code ec) {
        if (!ec) waitForConnections();
      });
      return;
    }
    asio::error_code ignored;
    io_->acceptor->close(ignored);
    io_->acceptor.reset();
    // Carries on from the attempt that opened this listener, so repeated losses use up the same
    // limited number of tries.
    failed(io_->attempt, e);
    return;
  }
}

void HTTPServer::accepted(int fd) {
  const auto now = Clock::now();
  // Over the limit the client is closed without a reply. Open streams count too. Only the I/O
  // thread raises the count, so nothing can slip in between this check and the increment.
  if (connections_.load() >= options_.limits.maxConnections) {
    ::close(fd);
    return;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ++connections_;
  {
    std::lock_guard lock(connLock_);
    // Registered before the thread exists: it is detached, so this entry and the count are all the
    // destructor has to find it by.
    connFds_.insert(fd);
    ++connThreads_;
  }
  try {
    std::thread([this, fd, now] {
      nameThisThread("pemblo.http.conn");
      onConnectionThread = true;
      serveConnection(fd, now);
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be started, so the entries made above are undone here.
    finishConnection(fd, true);
  }
}

void HTTPServer::released() { --connections_; }

// The last step of a connection thread. Descriptor, close and count change under one lock, so the
// destructor cannot shut down a number already reused, nor go on before the lock is released.
void HTTPServer::finishConnection(int fd, bool closeIt) {
  std::lock_guard lock(connLock_);
  connFds_.erase(fd);
  if (closeIt) {
    ::close(fd);
    released();
  }
  --connThreads_;
  connDone_.notify_all();
}

void HTTPServer::serveConnection(int fd, Clock::time_point acceptedAt) {
  // Other local accounts are refused: the owner of the peer socket must be us.
  const auto owner = peerOwner(fd);
  if (!owner || *owner != ::geteuid()) {
    // Only the first refusal is printed; later ones are silent.
    if (!refusedOnce_.exchange(true))
      say(owner ? "! refused a connection of user " + formatInt(*owner) : std::string("! refused a connection of an unknown user"));
    finishConnection(fd, true);
    return;
  }
  auto request = readRequest(fd, acceptedAt);
  if (!request) {
    finishConnection(fd, true);
    return;
  }
  if (auto refusal = checkRequest(*request, port_.load())) {
    // Lingers only after a complete reply; after a failed send the client has stopped reading or
    // gone.
    if (send(fd, *refusal)) lingerAndClose(fd);
    finishConnection(fd, true);
    return;
  }
  if (request->method == "GET" && request->path == "/api/stream") {
    // The stream owns the socket from here on.
    {
      std::lock_guard lock(connLock_);
      // Taken out before the handover because the stream may close the descriptor at any time
      // after it, and its number could then belong to another socket.
      connFds_.erase(fd);
    }
    stream_->open(fd);
    std::lock_guard lock(connLock_);
    // The thread stays counted until open() has returned, so the destructor does not destroy the
    // stream under it. connections_ stays raised until the stream ends and calls released().
    --connThreads_;
    connDone_.notify_all();
    return;
  }
  if (send(fd, respond(*request))) lingerAndClose(fd);
  finishConnection(fd, true);
}

std::optional<HTTPRequest> HTTPServer::readRequest(int fd, Clock::time_point acceptedAt) {
  // Counted from the accept and not renewed by arriving bytes, so the whole request must fit in
  // this time.
  const auto deadline = acceptedAt + options_.limits.requestTimeout;
  std::string gathered;
  std::optional<std::size_t> headEnd;
  std::optional<RequestHead> head;
  std::size_t scanned = 0;
  std::string piece(kPiece, '\0');
  while (true) {
    if (stopping_ || !waitFor(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = ::recv(fd, piece.data(), piece.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return std::nullopt;  // the client ended, or an error
    gathered.append(piece.data(), static_cast<std::size_t>(n));
    if (!headEnd) {
      headEnd = findHeadEnd(gathered, scanned);
      // The blank line may be split between two pieces, so the next search steps back 3 bytes:
      // after 100 bytes without a match it starts at 97.
      scanned = gathered.size() >= 3 ? gathered.size() - 3 : 0;
      if (headEnd) head = parseHead(std::string_view(gathered).substr(0, *headEnd));
    }
    // A request line of fewer than two words is never answered: reading goes
    // on until the client ends, the cap or the deadline.
    if (head && gathered.size() - (*headEnd + 4) >= head->bodyLength) {
      HTTPRequest request = std::move(head->request);
      request.body = gathered.substr(*headEnd + 4, head->bodyLength);
      return request;
    }
    // Checked after completeness, so a request finished by the last piece is answered even if that
    // piece went over the cap.
    if (gathered.size() > kMaxRequestBytes) return std::nullopt;
  }
}

HTTPResponse HTTPServer::respond(const HTTPRequest& request) {
  try {
    if (request.method == "GET") {
      // Static files come first for GET; when none matches, the request goes on to the route
      // table.
      if (auto file = staticFile(request, options_.site)) return std::move(*file);
    }
    if (!hooks_.route) return HTTPResponse::notFound();
    return hooks_.route(request);
  } catch (const std::exception& e) {
    // One request's failure never ends the program.
    return HTTPResponse::error(e.what(), 500);
  } catch (...) {
    return HTTPResponse::error("internal error", 500);
  }
}

// True only when the whole reply was handed to the kernel. The deadline limits a standstill, not
// the total time, so a slow client that keeps reading gets a large take to its end.
bool HTTPServer::send(int fd, const HTTPResponse& response) {
  const auto stall = options_.limits.sendStall;
  auto deadline = Clock::now() + stall;
  const auto sendAll = [&](const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n > 0) {
        data += n;
        size -= static_cast<std::size_t>(n);
        deadline = Clock::now() + stall;  // progress
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (stopping_ || !waitFor(fd, POLLOUT, deadline)) return false;
        continue;
      }
      return false;
    }
    return true;
  };
  std::string buffer = responseHead(response);
  if (!response.file) {
    buffer += response.body;
    return sendAll(buffer.data(), buffer.size());
  }
  // The file in pieces; a file that shrinks under us ends the reply early.
  const FileSlice& file = *response.file;
  std::uint64_t offset = file.offset();
  std::uint64_t left = file.length();
  // The head travels with the first piece, and an empty slice still sends it because the body runs
  // at least once. A slice of 100,000 bytes goes out as 65,536 and then 34,464.
  do {
    const std::size_t headBytes = buffer.size();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
    buffer.resize(headBytes + want);
    std::size_t got = 0;
    while (got < want) {
      // Reads at an explicit offset, so the descriptor's own position is neither used nor moved.
      // One call may return less than asked, hence the loop.
      const ssize_t n = ::pread(file.fd(), buffer.data() + headBytes + got, want - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    buffer.resize(headBytes + got);
    if (!sendAll(buffer.data(), buffer.size())) return false;
    // Content-Length already promised more, so the connection has to end here for the client to
    // notice the short body.
    if (got < want) return false;
    offset += got;
    left -= got;
    buffer.clear();
  } while (left > 0);
  return true;
}

void HTTPServer::lingerAndClose(int fd) {
  // Shut down sending, then read what the client still sends for a moment:
  // closing with unread input would reset the connection and the client
  // could lose the reply (the at-once 400 of an oversized body).
  ::shutdown(fd, SHUT_WR);
  // Fixed once: bytes that arrive do not extend it.
  const auto deadline = Clock::now() + options_.limits.linger;
  char sink[kPiece];
  while (!stopping_ && waitFor(fd, POLLIN, deadline)) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) break;
  }
}

}  // namespace ondrel::api
