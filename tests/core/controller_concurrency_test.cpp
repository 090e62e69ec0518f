/*
 * Two threads select styles, one writes parameters and one reads documents on the same started
 * controller. Whichever selection comes last, the active style, its mod and the style remembered
 * for that mod must agree in the end.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core_fixture.h"
#include "settings/config.h"

namespace ondrel {
namespace {

TEST(ControllerConcurrency, SelectionsChangesAndReadsAtOnce) {
  testing::CoreFixture f;
  auto core = f.started();
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  const char* styles[] = {"a1", "t1", "a4", "t2"};
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) core->selectStyle(styles[(i + t) % 4], "ui");
    });
  threads.emplace_back([&] {
    for (int i = 0; !done; ++i) core->setParams(Json{{"echoMix", i % 50}, {"tuneA4", 440 + i % 5}}, "api");
  });
  threads.emplace_back([&] {
    while (!done) {
      const Json doc = core->paramsJSON();
      EXPECT_EQ(doc["params"].size(), Config::defs().size());
      EXPECT_EQ(core->styleRef().size(), 6u);
    }
  });
  threads[0].join();
  threads[1].join();
  // The selecting threads end by themselves after 20 rounds; the other two loop until done is set,
  // so joining them before this line would hang.
  done = true;
  for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
  f.main.runPending();
  const std::string id = core->activeStyleId();
  EXPECT_EQ(core->activeModId(), id[0] == 'a' ? "alto" : "tenor");
  EXPECT_EQ(core->lastStyle().at(core->activeModId()), id);
}

}  // namespace
}  // namespace ondrel
