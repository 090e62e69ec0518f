#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core_fixture.h"

namespace ondrel {
namespace {

// The stream's tick, routes and style switches across both mods at once,
// while the render thread writes the telemetry of the engines being swapped.
TEST(StatusDocumentsConcurrency, DocumentsWhileTheEngineRendersAndStylesSwitch) {
  testing::CoreFixture f;
  auto core = f.make();
  f.device->runThread(true);
  core->start();
  f.main.runPending();

  std::atomic<bool> done{false};
  std::atomic<int> ticks{0}, reads{0};
  std::thread tick([&] {
    for (; !done; ++ticks) {
      const Json live = core->liveJSON(true, true);
      const std::string mod = live["mod"]["id"];
      EXPECT_TRUE(mod == "alto" || mod == "tenor") << mod;
      EXPECT_TRUE(live["spectrum"].is_array());
    }
  });
  std::thread reader([&] {
    for (; !done; ++reads) {
      EXPECT_TRUE(core->stateJSON()["output"]["sample_rate"].is_number_integer());
      EXPECT_EQ(core->infoJSON()["mods"].size(), 2u);
      EXPECT_TRUE(core->liveJSON(false, false)["out"].is_object());
      EXPECT_TRUE(core->midiJSON()["sources"].is_array());
    }
  });
  const char* styles[] = {"a1", "t1", "a4", "t2"};
  // Every reader sees switches under way, however the threads are scheduled.
  for (int i = 0; i < 20 || ticks < 20 || reads < 20; ++i) core->selectStyle(styles[i % 4], "ui");
  done = true;
  tick.join();
  reader.join();
  f.main.runPending();
  EXPECT_EQ(core->stateJSON()["mod"]["id"], core->activeModId());
}

}  // namespace
}  // namespace ondrel
