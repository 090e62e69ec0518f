/*
 * Races three reader threads against a catalog whose roots are swapped 20 times between two sets
 * with no mod in common. Any answer that fits neither set is counted and must not occur. The main
 * thread waits for at least 50 rounds of reading before it stops the readers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "content/mods/mod_catalog.h"
#include "support/mod_builder.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::ModBuilder;
using testing::TempDir;

std::string joinedIds(const std::vector<ModManifest>& mods) {
  std::string s;
  for (const auto& m : mods) s += m.id + ",";
  return s;
}

// Readers on other threads see the old list or the new one, never a mix.
TEST(ModCatalogConcurrency, ReadersSeeWholeLists) {
  TempDir tmp;
  for (const char* id : {"a1", "a2", "a3", "a4"}) ModBuilder(tmp / "first", id).noBank().write();
  for (const char* id : {"b1", "b2", "b3"}) ModBuilder(tmp / "second", id).write();
  const std::vector<ModRoot> first{{tmp / "first", true}}, second{{tmp / "second", false}};
  const std::string firstIds = "a1,a2,a3,a4,", secondIds = "b1,b2,b3,";

  ModCatalog catalog(first);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0}, reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::string seen = joinedIds(catalog.mods());
        // A reload may fall between two calls, so each answer is judged by itself and not against
        // the previous one.
        if (seen != firstIds && seen != secondIds) mixed.fetch_add(1);
        auto ready = catalog.firstReady();
        // The first set has no banks, so the answer is either nothing or b1, the first of the
        // second set.
        if (ready && ready->id != "b1") mixed.fetch_add(1);
        auto roots = catalog.roots();
        if (roots != first && roots != second) mixed.fetch_add(1);
        reads.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 20; ++i) catalog.reload(i % 2 == 0 ? second : first);
  while (reads.load() < 50) std::this_thread::yield();
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace ondrel
