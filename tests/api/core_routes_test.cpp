// The route table over a controller on fakes, without the network: every
// key of every POST route in every JSON type answers only the statuses the
// routes give, and nothing brings the process down (this file also runs
// under AddressSanitizer and UndefinedBehaviorSanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/routes/core_routes.h"
#include "api/routes/render_routes.h"
#include "core/controller/core_fixture.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using api::HTTPRequest;
using api::HTTPResponse;

class CoreRoutesTest : public ::testing::Test {
 protected:
  CoreRoutesTest() {
    // The main thread's part: routes that wait for it are answered.
    pump = std::thread([this] {
      while (!stop) {
        fixture.main.runPending();
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~CoreRoutesTest() override {
    table.reset();
    core.reset();
    stop = true;
    pump.join();
  }

  HTTPResponse post(const std::string& path, const std::string& body) {
    HTTPRequest request;
    request.method = "POST";
    request.path = path;
    request.headers["content-type"] = "application/json";
    request.body = body;
    return table->dispatch(request);
  }

  testing::CoreFixture fixture;
  std::shared_ptr<AppCore> core = fixture.started();
  std::unique_ptr<api::RouteTable> table =
      std::make_unique<api::RouteTable>(api::coreRoutes(core, std::make_shared<api::Renders>(*core)));
  std::atomic<bool> stop{false};
  std::thread pump;
};

TEST_F(CoreRoutesTest, MistypedInputsGetOnlyTheRoutesStatuses) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> routes = {
      {"/api/params", {"values", "reverbWet"}},
      {"/api/params/reset", {"keys"}},
      {"/api/profiles/select", {"id"}},
      {"/api/play", {"phrase", "note", "breath", "seconds"}},
      {"/api/events", {"events"}},
      {"/api/styles/preview", {"id", "phrase"}},
      {"/api/ab/render", {"reference", "mod", "style"}},
      {"/api/panic", {"x"}},
      {"/api/midi/bluetooth", {"x"}},
  };
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += '[';
  for (int i = 0; i < 100'000; ++i) deep += ']';
  const std::vector<std::string> values = {"null", "0", "-1", "1e300", "12.5", "\"\"", "\"a1\"", "\"text\"", "true",
                                           "false", "[]", "[1,\"a\",null]", "[{}]", "[{\"t\":1e300}]", "{}",
                                           "{\"a\":{\"b\":[1]}}", deep};
  for (const auto& [path, keys] : routes) {
    for (const auto& key : keys) {
      for (const auto& value : values) {
        const HTTPResponse r = post(path, "{\"" + key + "\":" + value + "}");
        EXPECT_TRUE(r.status == 200 || r.status == 400 || r.status == 404 || r.status == 409)
            << path << " " << key << "=" << value.substr(0, 40) << " -> " << r.status << " " << r.body;
      }
    }
  }
  HTTPRequest state;
  state.method = "GET";
  state.path = "/api/params";
  EXPECT_EQ(table->dispatch(state).status, 200);
}

}  // namespace
}  // namespace ondrel
