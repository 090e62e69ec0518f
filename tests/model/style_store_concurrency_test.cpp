/*
 * Four writer threads save 32 distinct styles into one store while two readers keep listing,
 * looking up, filtering and deriving ids. The readers stop only once the writers are joined and
 * the flag is set. The list size and the number of change reports must then both be 32.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "model/style_store.h"
#include "store_fixture.h"

namespace ondrel {
namespace {

TEST(StyleStoreConcurrency, EveryConcurrentSaveEndsUpListed) {
  testing::StoreFixture f;
  auto store = f.store();
  constexpr int kWriters = 4, kEach = 8;
  std::atomic<bool> done{false};
  std::atomic<int> reports{0};
  // The count is atomic so that it stays exact even if reports arrive from several writers at
  // once.
  store.setOnChange([&](const std::string&, bool) { reports.fetch_add(1); });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      // Nothing is deleted: the list a reader sees never shrinks.
      std::size_t seen = 0;
      while (!done.load()) {
        const auto all = store.all();
        EXPECT_GE(all.size(), seen);
        seen = all.size();
        if (!all.empty()) {
          EXPECT_TRUE(store.get(all.back().id));
        }
        (void)store.forMod("alto");
        (void)store.uniqueID("w0 s0");
      }
    });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i)
        store.put(Style("w" + std::to_string(w) + "-s" + std::to_string(i), "x"));
    });
  for (auto& t : writers) t.join();
  // Set only after the writers are joined, so the readers run until the last save; without it
  // their joins would never return.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(store.all().size(), static_cast<std::size_t>(kWriters * kEach));
  EXPECT_EQ(reports.load(), kWriters * kEach);
}

}  // namespace
}  // namespace ondrel
