#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "content/mods/bank_cache.h"
#include "engine/bank/bank.h"
#include "support/mod_builder.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::ModBuilder;
using testing::TempDir;

// Two callers asking for the same bank at once: one load, one shared object.
TEST(BankCacheConcurrency, SameBankLoadsOnce) {
  TempDir tmp;
  auto alto = *ModManifest::read(ModBuilder(tmp.path(), "alto").write(), false);
  std::atomic<int> loads{0};
  std::promise<void> secondStarted;
  auto secondStartedFuture = secondStarted.get_future().share();
  BankCache cache([&](const ModManifest& m) {
    ++loads;
    // Keep the first load running until the second caller is on its way.
    secondStartedFuture.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return m.loadBank();
  });

  auto first = std::async(std::launch::async, [&] { return cache.get(alto); });
  while (loads.load() == 0) std::this_thread::yield();
  auto second = std::async(std::launch::async, [&] {
    secondStarted.set_value();
    return cache.get(alto);
  });
  auto a = first.get(), b = second.get();
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(cache.keys(), std::vector<std::string>{"alto@1.0"});
}

// A hit is answered while another bank is loading; loads never overlap.
TEST(BankCacheConcurrency, HitsDoNotWaitForALoad) {
  TempDir tmp;
  auto a = *ModManifest::read(ModBuilder(tmp.path(), "a").write(), false);
  auto b = *ModManifest::read(ModBuilder(tmp.path(), "b").write(), false);
  auto c = *ModManifest::read(ModBuilder(tmp.path(), "c").write(), false);
  std::atomic<int> running{0}, overlap{0};
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> blockB{false};
  BankCache cache([&](const ModManifest& m) {
    if (++running > 1) ++overlap;
    if (m.id == "b" && blockB) released.wait();
    auto bank = m.loadBank();
    --running;
    return bank;
  });
  auto bankA = cache.get(a);
  blockB = true;
  auto loadingB = std::async(std::launch::async, [&] { return cache.get(b); });
  while (running.load() == 0) std::this_thread::yield();
  EXPECT_EQ(cache.get(a), bankA);  // answered while b is still loading
  auto loadingC = std::async(std::launch::async, [&] { return cache.get(c); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  release.set_value();
  loadingB.get();
  loadingC.get();
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_EQ(cache.keys().size(), 3u);
}

}  // namespace
}  // namespace ondrel
