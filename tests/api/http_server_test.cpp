// The server over real sockets on 127.0.0.1: the listener and its retries,
// server.json and the console lines, reading split requests, the checks,
// files in pieces, the event stream, and the limits that keep idle, stalled
// and foreign clients from using up the process.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "api/http_server.h"
#include "api/peer_owner.h"
#include "common/atomic_file.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace ondrel::api {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ondrel::testing::roundTrip;
using ondrel::testing::HttpReply;
using ondrel::testing::parseReply;
using ondrel::testing::RawConnection;
using ondrel::testing::requestText;
using ondrel::testing::TempDir;
using ondrel::testing::waitUntil;

// The complete frames in `text` ("data: " + one line of JSON + a blank line).
std::size_t completeFrames(const std::string& text) {
  std::size_t frames = 0;
  for (std::size_t at = 0; (at = text.find("\n\n", at)) != std::string::npos; at += 2) ++frames;
  return frames;
}

// A listener of our own that holds a port.
struct PortHolder {
  explicit PortHolder(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0;
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    this->port = ntohs(a.sin_port);
  }
  ~PortHolder() { ::close(fd); }
  int fd;
  bool ok;
  std::uint16_t port;
};

// `count` consecutive ports held by us, or none found.
std::vector<std::unique_ptr<PortHolder>> holdConsecutive(int count) {
  for (int tries = 0; tries < 50; ++tries) {
    std::vector<std::unique_ptr<PortHolder>> held;
    held.push_back(std::make_unique<PortHolder>(0));
    const std::uint16_t base = held[0]->port;
    if (base > 65535 - count - 12) continue;
    for (int i = 1; i < count; ++i) {
      held.push_back(std::make_unique<PortHolder>(static_cast<std::uint16_t>(base + i)));
      if (!held.back()->ok) break;
    }
    if (static_cast<int>(held.size()) == count && held.back()->ok) return held;
  }
  return {};
}

class Server : public ::testing::Test {
 protected:
  Server() {
    dir.write("res/ui/index.html", "<html>index</html>");
    dir.write("res/fallback.html", "fallback");
    options.port = 0;
    options.testMode = true;
    options.infoFile = dir / "support/server.json";
    fs::create_directories(dir / "support");
    options.site.resources = dir / "res";
    options.site.media.recording = [this](const std::string& name) -> std::optional<fs::path> {
      return dir / "rec" / name;
    };
    options.timestamp = [] { return std::string("2026-01-02T03:04:05Z"); };
    options.console = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
    hooks.route = [](const HTTPRequest& r) {
      if (r.path == "/throw") throw std::runtime_error("hỏng rồi");
      if (r.path == "/big") {
        HTTPResponse big;
        big.body.assign(64 << 20, 'x');
        return big;
      }
      return HTTPResponse::json(Json{{"method", r.method}, {"path", r.path}, {"query", r.query},
                                     {"client", r.client()}, {"json", r.json().value_or(Json())}, {"length", r.body.size()}});
    };
    hooks.live = [this](bool spectrum, bool takeMeters) {
      const int n = ++ticks;
      if (spectrum) ++spectrumTicks;
      if (!takeMeters) ++withoutMeters;
      return Json{{"tick", n}, {"pad", std::string(livePadding, 'p')}};
    };
  }

  // The server goes first: its connection threads may still write to the
  // console lines below until it has waited for them.
  ~Server() override { server.reset(); }

  // Starts the server and waits for its ready notice (0: none came).
  std::uint16_t start(std::chrono::milliseconds wait = 10s) {
    server = std::make_unique<HTTPServer>(options, hooks);
    std::promise<std::uint16_t> ready;
    auto readyPort = ready.get_future();
    server->setOnReady([&ready, once = std::make_shared<std::once_flag>()](std::uint16_t p) {
      std::call_once(*once, [&] { ready.set_value(p); });
    });
    server->start();
    if (readyPort.wait_for(wait) != std::future_status::ready) {
      server->setOnReady(nullptr);
      return 0;
    }
    port = readyPort.get();
    server->setOnReady(nullptr);
    return port;
  }

  std::vector<std::string> console() {
    std::lock_guard lock(mutex);
    return lines;
  }

  HttpReply request(std::string_view method, std::string_view target, std::string_view body = {},
                    std::string_view extra = {}) {
    return roundTrip(port, requestText(method, target, port, body, extra));
  }

  TempDir dir;
  ServerOptions options;
  ServerHooks hooks;
  std::unique_ptr<HTTPServer> server;
  std::uint16_t port = 0;
  std::mutex mutex;
  std::vector<std::string> lines;
  std::atomic<int> ticks{0}, spectrumTicks{0}, withoutMeters{0};
  std::size_t livePadding = 0;
};

TEST_F(Server, ReadyWritesServerInfoAndTheBanner) {
  ASSERT_NE(start(), 0);
  EXPECT_EQ(server->port(), port);
  EXPECT_EQ(console(), std::vector<std::string>{"Ondrel API on http://127.0.0.1:" + std::to_string(port) + "/"});
  auto text = readFile(options.infoFile);
  ASSERT_TRUE(text);
  EXPECT_EQ(Json::parse(*text), (Json{{"port", port}, {"url", "http://127.0.0.1:" + std::to_string(port)},
                                       {"pid", ::getpid()}, {"test_mode", true}, {"started", "2026-01-02T03:04:05Z"}}));
}

// Every socket of ours on the server's port, listener and accepted alike.
std::vector<int> serverSockets(std::uint16_t port) {
  std::vector<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port)
      fds.push_back(fd);
  }
  return fds;
}

TEST_F(Server, SocketsAreCloseOnExecLoopbackOnlyAndNotShared) {
  ASSERT_NE(start(), 0);
  RawConnection idle(port);  // an accepted connection waiting for its request
  ASSERT_TRUE(waitUntil([&] { return serverSockets(port).size() == 2; }));
  for (int fd : serverSockets(port)) {
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    int v = 1;
    socklen_t n = sizeof v;
    ::getsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &v, &n);
    EXPECT_EQ(v, 0);
    sockaddr_in a{};
    n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
    int accepting = 0;
    n = sizeof accepting;
    ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &n);
    if (!accepting) {
      int nodelay = 0;
      n = sizeof nodelay;
      ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &n);
      EXPECT_TRUE(nodelay);
    }
  }
}

TEST_F(Server, SplitRequestsAreAnsweredOnceWhenComplete) {
  ASSERT_NE(start(), 0);
  const std::string body = R"({"values":{"breath":0.5}})";
  const std::string text = requestText("POST", "/api/params?x=%20y&x=2", port, body, "X-Pemblo-Client: UI\r\n");
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, text.size() - body.size() + 3}) {
    RawConnection c(port);
    for (std::size_t at = 0; at < text.size(); at += piece) {
      ASSERT_TRUE(c.send(std::string_view(text).substr(at, piece)));
      if (piece > 1) std::this_thread::sleep_for(2ms);
    }
    const HttpReply r = parseReply(c.readAll());
    EXPECT_EQ(r.status, 200) << piece;
    EXPECT_EQ(Json::parse(r.body), (Json{{"method", "POST"}, {"path", "/api/params"}, {"query", {{"x", "2"}}},
                                         {"client", "ui"}, {"json", Json::parse(body)}, {"length", body.size()}}));
    EXPECT_EQ(r.raw.find("HTTP/1.1", 8), std::string::npos);  // one reply
  }
}

TEST_F(Server, EveryReplyClosesAndStatesItsLength) {
  ASSERT_NE(start(), 0);
  struct Row {
    std::string request;
    int status;
  };
  const std::string p = std::to_string(port);
  const Row rows[] = {
      {"GET / HTTP/1.1\r\n\r\n", 403},
      {"GET / HTTP/1.1\r\nHost: LOCALHOST:" + p + "\r\n\r\n", 200},
      {"POST /api/x HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 415},
      {"POST /api/x HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: -1\r\n\r\n", 400},
      {"GET /api/x HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nOrigin: http://LOCALHOST:" + p + "\r\n\r\n", 403},
      {"HEAD /api/x HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 200},  // to the route function
      {"GET /throw HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 500},
  };
  for (const Row& row : rows) {
    const HttpReply r = roundTrip(port, row.request);
    EXPECT_EQ(r.status, row.status) << row.request;
    ASSERT_TRUE(r.header("content-length")) << row.request;
    EXPECT_EQ(*r.header("content-length"), std::to_string(r.body.size()));
    EXPECT_EQ(*r.header("connection"), "close");
    EXPECT_EQ(*r.header("cache-control"), "no-store");
  }
  EXPECT_EQ(Json::parse(roundTrip(port, rows[6].request).body), (Json{{"ok", false}, {"error", "hỏng rồi"}}));
}

TEST_F(Server, OversizedLengthIsRefusedAtOnceAndTheReplySurvivesTheUnreadBody) {
  ASSERT_NE(start(), 0);
  RawConnection c(port);
  ASSERT_TRUE(c.send("POST /api/params HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nContent-Type: application/json\r\nContent-Length: 8000001\r\n\r\n"));
  // Like most clients, it sends its whole body before it reads (and gives
  // up when that fails): the server drains it rather than reset the
  // connection under the waiting reply.
  const std::string chunk(65536, 'x');
  bool allSent = true;
  for (std::size_t sent = 0; sent < 8'000'001 && allSent; sent += chunk.size()) allSent = c.send(chunk);
  // (and a client that ignores the reply's length keeps going)
  for (int i = 0; i < 400 && allSent; ++i) allSent = c.send(chunk);
  EXPECT_TRUE(allSent);
  const HttpReply r = parseReply(c.readAll());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Json::parse(r.body), (Json{{"ok", false}, {"error", "Content-Length không hợp lệ"}}));
}

TEST_F(Server, RequestsThatNeverCompleteAreClosedWithoutReply) {
  options.limits.requestTimeout = 300ms;
  ASSERT_NE(start(), 0);
  const std::string p = std::to_string(port);
  for (const std::string& partial : {std::string(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n",
                                     "GET\r\nHost: 127.0.0.1:" + p + "\r\n\r\n",
                                     "POST /x HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: 10\r\n\r\n12345"}) {
    RawConnection c(port);
    c.send(partial);
    EXPECT_EQ(c.readAll(5s), "") << partial;
  }
  // More than the cap gathered without a complete request.
  RawConnection c(port);
  c.send(std::string(kMaxRequestBytes + 100, 'x'));
  EXPECT_TRUE(c.closedWithin(5s));
  EXPECT_TRUE(waitUntil([&] { return server->connections() == 0; }));
}

TEST_F(Server, ConnectionsBeyondTheCapAreClosedAtOnce) {
  options.limits.maxConnections = 3;
  ASSERT_NE(start(), 0);
  RawConnection stream(port);
  stream.send(requestText("GET", "/api/stream", port));
  ASSERT_TRUE(waitUntil([&] { return server->streams() == 1; }));
  auto a = std::make_unique<RawConnection>(port);
  RawConnection b(port);
  ASSERT_TRUE(waitUntil([&] { return server->connections() == 3; }));
  RawConnection refused(port);
  EXPECT_TRUE(refused.closedWithin(5s));
  a.reset();  // the client ends; its connection is closed without reply
  ASSERT_TRUE(waitUntil([&] { return server->connections() == 2; }));
  EXPECT_EQ(request("GET", "/api/state").status, 200);
}

TEST_F(Server, AReplyWithoutProgressIsDropped) {
  options.limits.sendStall = 300ms;
  ASSERT_NE(start(), 0);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const auto connected = std::chrono::steady_clock::now();
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string req = requestText("GET", "/big", port);
  ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  // Never read: the server gives up on the 64 MB reply, but not before the
  // stall time has passed without progress (a slow machine only makes the
  // drop later).
  ASSERT_TRUE(waitUntil([&] { return server->connections() == 1; }));
  EXPECT_TRUE(waitUntil([&] { return server->connections() == 0; }));
  EXPECT_GE(std::chrono::steady_clock::now() - connected, options.limits.sendStall);
  ::close(fd);
}

TEST_F(Server, FilesGoOutInPiecesAndAShrinkingFileEndsTheReply) {
  ASSERT_NE(start(), 0);
  std::string content(20'000'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  dir.write("rec/long take.wav", content);
  HttpReply r = request("GET", "/recordings/long%20take.wav", {}, "Range: bytes=0-\r\n");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(*r.header("content-range"), "bytes 0-7999999/20000000");
  EXPECT_EQ(*r.header("content-type"), "audio/wav");
  EXPECT_TRUE(r.body == content.substr(0, 8'000'000));
  r = request("GET", "/recordings/long%20take.wav", {}, "Range: bytes=-100\r\n");
  EXPECT_TRUE(r.body == content.substr(content.size() - 100));
  r = request("GET", "/recordings/long%20take.wav");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == content);

  RawConnection c(port);
  c.send(requestText("GET", "/recordings/long%20take.wav", port));
  const std::string first = c.readSome(100'000);
  ASSERT_GE(first.size(), 100'000u);
  fs::resize_file(dir / "rec/long take.wav", 1'000'000);
  const HttpReply cut = parseReply(first + c.readAll());
  EXPECT_EQ(*cut.header("content-length"), "20000000");
  EXPECT_LT(cut.body.size(), 20'000'000u);
}

TEST_F(Server, StreamSendsThePreambleThenOneFramePerTick) {
  const auto started = std::chrono::steady_clock::now();
  ASSERT_NE(start(), 0);
  // The tick runs with no client: meters move on, no spectrum is made.
  ASSERT_TRUE(waitUntil([&] { return ticks.load() >= 3; }));
  EXPECT_EQ(spectrumTicks.load(), 0);

  RawConnection a(port), b(port);
  a.send(requestText("GET", "/api/stream", port));
  b.send(requestText("GET", "/api/stream", port));
  const std::string preamble = a.readSome(kStreamPreamble.size());
  ASSERT_EQ(preamble.substr(0, kStreamPreamble.size()), kStreamPreamble);
  EXPECT_EQ(kStreamPreamble.size(), 114u);
  ASSERT_TRUE(waitUntil([&] { return server->streams() == 2; }));

  // Thirty frames, however long the machine takes for them.
  std::string textA = preamble.substr(kStreamPreamble.size());
  ASSERT_TRUE(waitUntil([&] {
    textA += a.readSome(1, 100ms);
    return completeFrames(textA) >= 30;
  }));
  // Frames: "data: " + one line of JSON + a blank line.
  std::vector<int> framesA;
  std::size_t at = 0;
  while (at < textA.size()) {
    const auto end = textA.find("\n\n", at);
    if (end == std::string::npos) break;
    const std::string frame = textA.substr(at, end - at);
    ASSERT_TRUE(frame.starts_with("data: ")) << frame;
    ASSERT_EQ(frame.find('\n'), std::string::npos);
    framesA.push_back(Json::parse(frame.substr(6))["tick"].get<int>());
    at = end + 2;
  }
  for (std::size_t i = 1; i < framesA.size(); ++i) EXPECT_EQ(framesA[i], framesA[i - 1] + 1);
  // Never faster than the tick interval: the tick runs on a fixed-rate timer
  // started after `started`, so its n-th run (tick n) comes no earlier than
  // n - 1 intervals later. (How fast frames come is the benchmark's to measure.)
  ASSERT_FALSE(framesA.empty());
  EXPECT_GE(std::chrono::steady_clock::now() - started, (framesA.back() - 1) * options.limits.tickInterval);
  // The other client got the same frames of the same ticks.
  const std::string sample = "data: " + Json{{"tick", framesA.back()}, {"pad", ""}}.dump() + "\n\n";
  std::string textB;
  EXPECT_TRUE(waitUntil([&] {
    textB += b.readSome(1, 100ms);
    return textB.find(sample) != std::string::npos;
  })) << textB.substr(0, 400);
  EXPECT_GT(spectrumTicks.load(), 0);
  EXPECT_EQ(withoutMeters.load(), 0);
}

TEST_F(Server, ClosedAndStalledStreamsAreDroppedOthersKeepReceiving) {
  options.limits.streamBacklog = 300ms;
  livePadding = 200'000;  // frames fill socket buffers quickly
  ASSERT_NE(start(), 0);
  RawConnection reader(port), leaving(port), chatty(port);
  // A client that never reads, with a small buffer.
  const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string req = requestText("GET", "/api/stream", port);
  ASSERT_EQ(::send(stalled, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  for (RawConnection* c : {&reader, &leaving, &chatty}) c->send(req);
  ASSERT_TRUE(waitUntil([&] { return server->streams() == 4; }));

  // Bytes after the request are never read; that stream stays.
  chatty.send("more bytes");
  ::shutdown(leaving.fd(), SHUT_RDWR);
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> received{0};
  std::thread drain([&] {
    while (!stop) received += reader.readSome(1, 50ms).size();
  });
  std::thread drainChatty([&] {
    while (!stop) chatty.readSome(1, 50ms);
  });
  EXPECT_TRUE(waitUntil([&] { return server->streams() == 2; }));  // the stalled and the leaving one
  const std::size_t before = received.load();
  EXPECT_TRUE(waitUntil([&] { return received.load() > before + 1'000'000; }));
  EXPECT_EQ(server->streams(), 2u);
  stop = true;
  drain.join();
  drainChatty.join();
  ::close(stalled);
}

// A steady flow of new connections keeps the listener's backlog full; the
// stream's writes must still get their turn on the I/O thread.
TEST_F(Server, StreamFramesKeepFlowingUnderAFloodOfRequests) {
  ASSERT_NE(start(), 0);
  RawConnection stream(port);
  stream.send(requestText("GET", "/api/stream", port));
  ASSERT_TRUE(waitUntil([&] { return server->streams() == 1; }));
  stream.readSome(kStreamPreamble.size());
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 16; ++t)
    flood.emplace_back([&] {
      while (!stop) {
        request("GET", "/x");
        ++answered;
      }
    });
  const bool flooding = waitUntil([&] { return answered.load() >= 100; });
  // Sixty ticks of the flood, however long the machine takes for them.
  std::string text;
  const int first = ticks.load();
  const auto sixtyTicks = [&] {
    text += stream.readSome(1, 100ms);
    return ticks.load() - first >= 60;
  };
  const bool sixty = flooding && waitUntil(sixtyTicks, 60s, 1ms);
  stop = true;
  for (auto& t : flood) t.join();
  ASSERT_TRUE(flooding);
  ASSERT_TRUE(sixty);
  const std::size_t frames = completeFrames(text);
  // About 60 frames for 60 ticks; a starved stream gets a handful.
  EXPECT_GT(frames, 20u);
}

TEST_F(Server, TakenPortsMoveTheListenerOn) {
  auto held = holdConsecutive(2);
  if (held.empty()) GTEST_SKIP() << "no two consecutive free ports";
  const std::uint16_t base = held[0]->port;
  options.port = base;
  ASSERT_EQ(start(), base + 2);
  const std::string b = std::to_string(base);
  const auto out = console();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[0].starts_with("! listener on " + b + " failed: ")) << out[0];
  EXPECT_TRUE(out[1].starts_with("! listener on " + std::to_string(base + 1) + " failed: ")) << out[1];
  EXPECT_EQ(out[2], "Ondrel API on http://127.0.0.1:" + std::to_string(base + 2) + "/");
  EXPECT_EQ(Json::parse(*readFile(options.infoFile))["port"], base + 2);
  // The Host check follows the bound port.
  EXPECT_EQ(request("GET", "/").status, 200);
  EXPECT_EQ(roundTrip(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + b + "\r\n\r\n").status, 403);
}

TEST_F(Server, GivesUpAfterElevenTriesOrAtTheTopPort) {
  auto held = holdConsecutive(11);
  if (held.empty()) GTEST_SKIP() << "no eleven consecutive free ports";
  options.port = held[0]->port;
  EXPECT_EQ(start(0ms), 0);
  EXPECT_TRUE(waitUntil([&] { return !console().empty() && console().back() == "! no free port for the API"; }));
  EXPECT_EQ(console().size(), 12u);
  EXPECT_FALSE(fs::exists(options.infoFile));
  server.reset();
  lines.clear();

  PortHolder top(65535);
  if (!top.ok) GTEST_SKIP() << "port 65535 is in use";
  options.port = 65535;
  EXPECT_EQ(start(0ms), 0);
  EXPECT_TRUE(waitUntil([&] { return console().size() == 2; }));
  EXPECT_EQ(console(), (std::vector<std::string>{"! listener on 65535 failed: Address already in use",
                                                  "! no free port for the API"}));
}

TEST_F(Server, PeerOwnerIsFoundBothWays) {
  ASSERT_NE(start(), 0);
  RawConnection c(port);
  // Our end as the server sees it: the peer is the server socket.
  EXPECT_EQ(peerOwnerFromDiag(c.fd()), ::geteuid());
  EXPECT_EQ(peerOwnerFromProc(c.fd()), ::geteuid());
}

TEST_F(Server, OtherUsersAreRefusedWithoutReply) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  ASSERT_NE(start(), 0);
  const std::string req = requestText("GET", "/", port);
  for (int round = 0; round < 2; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      try {
        RawConnection c(port);
        c.send(req);
        ::_exit(c.readAll(5s).empty() ? 0 : 1);
      } catch (...) {
        ::_exit(2);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
  }
  // One console line for the first refusal only; our own requests still pass.
  const auto out = console();
  EXPECT_EQ(std::count(out.begin(), out.end(), "! refused a connection of user 65534"), 1);
  EXPECT_EQ(request("GET", "/").status, 200);
}

}  // namespace
}  // namespace ondrel::api
