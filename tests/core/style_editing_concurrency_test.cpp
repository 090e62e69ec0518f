/*
 * Races style edits from two threads on one core and asserts only after both threads are joined,
 * so the expectations must hold for whatever interleaving occurred. One test creates styles of the
 * same name from both threads, the other updates a style while it is being deleted.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/json_read.h"
#include "model/style_store.h"
#include "core_fixture.h"

namespace ondrel {
namespace {

using testing::CoreFixture;

TEST(StyleEditingConcurrency, CreationsOfOneNameGetTheirOwnIds) {
  CoreFixture f;
  auto core = f.started();
  constexpr int kEach = 12;
  // One vector per thread, so the pushes need no lock.
  std::vector<std::string> ids[2];
  auto create = [&](int t) {
    for (int i = 0; i < kEach; ++i) {
      if (i % 3 == 0)
        ids[t].push_back(core->duplicateStyle("a1", std::string("Same"), "ui").id);
      else
        ids[t].push_back(core->createStyle(Json{{"name", "Same"}, {"base", "a1"}}, "ui").id);
    }
  };
  std::thread a(create, 0);
  std::thread b(create, 1);
  a.join();
  b.join();
  std::set<std::string> all(ids[0].begin(), ids[0].end());
  all.insert(ids[1].begin(), ids[1].end());
  // The set drops repeats: 12 ids from each thread leave 24 only if no two are equal.
  EXPECT_EQ(all.size(), 2u * kEach);
  for (const auto& id : all) EXPECT_TRUE(core->styles().get(id)) << id;
}

TEST(StyleEditingConcurrency, AnEditRacingADeletionNeverBringsTheStyleBack) {
  CoreFixture f;
  auto core = f.started();
  for (int round = 0; round < 10; ++round) {
    const std::string id = core->createStyle(Json{{"name", "Doomed"}, {"base", "a1"}}, "ui").id;
    std::thread editor([&] {
      for (int i = 0; i < 20; ++i) {
        try {
          core->updateStyle(Json{{"id", id}, {"notes", std::to_string(i)}}, "ui");
        } catch (const CoreError&) {
          // The exception has to end here, since one that leaves a thread's function terminates
          // the program.
          return;  // deleted
        }
      }
    });
    std::thread remover([&] { core->deleteStyle(id, "ui"); });
    editor.join();
    remover.join();
    EXPECT_FALSE(core->styles().get(id)) << "round " << round;
  }
}

}  // namespace
}  // namespace ondrel
