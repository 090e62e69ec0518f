// The server's threads together: streams join and leave while the tick
// sends frames, requests run on their own threads meanwhile, and the server
// is destroyed with streams and requests still open.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "api/event_stream.h"
#include "api/http_server.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace ondrel::api {
namespace {

using namespace std::chrono_literals;
using ondrel::testing::parseReply;
using ondrel::testing::RawConnection;
using ondrel::testing::requestText;
using ondrel::testing::roundTrip;
using ondrel::testing::waitUntil;

TEST(ServerThreads, StreamsJoinAndLeaveDuringTicksWhileRequestsRun) {
  ondrel::testing::TempDir dir;
  ServerOptions options;
  options.port = 0;
  options.infoFile = dir / "server.json";
  options.site.resources = dir.path();
  options.console = [](const std::string&) {};
  options.limits.tickInterval = 5ms;  // many ticks during the test
  std::atomic<int> state{0};
  ServerHooks hooks;
  hooks.route = [&](const HTTPRequest& r) {
    if (r.method == "POST") ++state;
    return HTTPResponse::json(Json{{"state", state.load()}});
  };
  hooks.live = [&](bool spectrum, bool) { return Json{{"state", state.load()}, {"spectrum", spectrum}}; };

  auto server = std::make_unique<HTTPServer>(options, hooks);
  std::promise<std::uint16_t> ready;
  server->setOnReady([&](std::uint16_t p) { ready.set_value(p); });
  server->start();
  auto f = ready.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  const std::uint16_t port = f.get();

  std::atomic<bool> stop{false};
  std::atomic<int> frames{0}, replies{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      while (!stop) {
        try {
          RawConnection c(port);
          c.send(requestText("GET", "/api/stream", port));
          const std::string got = c.readSome(200 + static_cast<std::size_t>(i) * 300, 2s);
          if (got.find("data: ") != std::string::npos) ++frames;
          if (i % 2 == 0) ::shutdown(c.fd(), SHUT_RDWR);  // else closed by the destructor
        } catch (const std::runtime_error&) {
          // the server is gone
        }
      }
    });
  }
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      while (!stop) {
        const char* method = i == 0 ? "POST" : "GET";
        try {
          if (roundTrip(port, requestText(method, "/api/state", port, i == 0 ? "{}" : "")).status == 200) ++replies;
        } catch (const std::runtime_error&) {
        }
      }
    });
  }
  // A fixed amount of churn, as long as the machine (or the sanitizer) takes
  // for it: about what a second and a half gives under ThreadSanitizer.
  const bool churned = waitUntil([&] { return frames.load() >= 40 && replies.load() >= 250; }, 120s);
  // Destroyed with streams and requests under way.
  std::vector<std::unique_ptr<RawConnection>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<RawConnection>(port));
    open.back()->send(requestText("GET", "/api/stream", port));
  }
  open.push_back(std::make_unique<RawConnection>(port));  // a request never finished
  // The three streams are open once their preambles came.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(open[i]->readSome(kStreamPreamble.size()).starts_with(kStreamPreamble));
  server.reset();
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_TRUE(churned) << frames.load() << " frames, " << replies.load() << " replies";
  EXPECT_GT(frames.load(), 4);
  EXPECT_GT(replies.load(), 4);
  for (auto& c : open) EXPECT_TRUE(c->closedWithin(5s));
}

}  // namespace
}  // namespace ondrel::api
