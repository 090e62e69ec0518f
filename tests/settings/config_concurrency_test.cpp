// Writers and readers of one store at once, as the render thread and the
// control threads use it. Run under ThreadSanitizer as well.

#include "common/json_read.h"
#include "settings/apply_result.h"
#include "settings/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ondrel {
namespace {

// The writer's script: cycle i (1-based) stores A, then B, then the reverb
// option, so version 3i-2 covers A's i-th value, 3i-1 B's and 3i the option's.
// Every sequence only grows, so a reader can tell a value older than its
// version from a newer one.
constexpr int kCycles = 20000;
constexpr ParamId kA = ParamId::fnFallMs;     // default 300, max 1500
constexpr ParamId kB = ParamId::echoToneHz;   // default 4500, max 15000
double valueA(std::uint64_t n) { return 300 + static_cast<double>(n) * 0.01; }
double valueB(std::uint64_t n) { return 4500 + static_cast<double>(n) * 0.01; }
int reverbCode(std::uint64_t n) { return n == 0 ? 4 : 4 + static_cast<int>(n * 3 / (kCycles + 1)); }

TEST(ConfigConcurrency, AReaderThatSeesAVersionSeesTheValuesItCovers) {
  Config cfg;
  std::atomic<bool> done{false};
  std::atomic<int> running{0};
  std::atomic<long> stale{0}, checks{0};

  // The writer waits until every reader runs, so the readers overlap it even
  // on a loaded machine.
  auto reader = [&] {
    running.fetch_add(1);
    while (!done.load(std::memory_order_acquire) || checks.load() == 0) {
      std::uint64_t v = cfg.version();
      double a = cfg.get(kA);
      double b = cfg.get(kB);
      int code = cfg.optionCode(OptionId::reverb);
      if (a < valueA((v + 2) / 3) || b < valueB((v + 1) / 3) || code < reverbCode(v / 3)) stale.fetch_add(1);
      checks.fetch_add(1, std::memory_order_relaxed);
    }
  };
  // Lock-taking readers run alongside to show they do not disturb the others.
  auto lockedReader = [&] {
    running.fetch_add(1);
    while (!done.load(std::memory_order_acquire)) {
      Json s = cfg.snapshot(true);
      if (s.size() != 114u) stale.fetch_add(1);
      if (cfg.str().size() != 15u) stale.fetch_add(1);
    }
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back(reader);
  threads.emplace_back(lockedReader);

  while (running.load() < 3) std::this_thread::yield();
  const OptionDef& reverb = optionDefOf(OptionId::reverb);
  for (std::uint64_t i = 1; i <= kCycles; ++i) {
    cfg.set(kA, valueA(i));
    cfg.set(kB, valueB(i));
    cfg.setOption("reverb", reverb.choices[static_cast<std::size_t>(reverbCode(i))].value);
  }
  done.store(true, std::memory_order_release);
  for (auto& t : threads) t.join();

  EXPECT_EQ(stale.load(), 0);
  EXPECT_GT(checks.load(), 0);
  EXPECT_EQ(cfg.version(), 3u * kCycles);
  EXPECT_EQ(cfg.get(kA), valueA(kCycles));
  EXPECT_EQ(cfg.option("reverb"), "cathedral");
}

TEST(ConfigConcurrency, ConcurrentWritersLoseNoStore) {
  Config cfg;
  constexpr int kWriters = 4;
  constexpr int kRounds = 1000;
  std::atomic<bool> done{false};
  std::atomic<long> outOfRange{0};

  std::thread reader([&] {
    while (!done.load(std::memory_order_acquire)) {
      for (const ParamDef& p : PARAM_DEFS) {
        double v = cfg.value(p.key);
        if (v < p.min || v > p.max) outOfRange.fetch_add(1);
      }
    }
  });

  // Per round: set (1) + setOption (1) + apply of a tone key (2) + resetSound (1).
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&cfg, w] {
      for (int r = 0; r < kRounds; ++r) {
        cfg.set(ParamId::volumeDb, -30 + (w * kRounds + r) % 60);
        cfg.setOption("noises", r % 2 ? "off" : "close");
        cfg.apply(Json{{"toneKey", TONE_KEYS[static_cast<std::size_t>(r) % TONE_KEYS.size()]}});
        cfg.resetSound();
      }
    });
  }
  for (auto& t : writers) t.join();
  done.store(true, std::memory_order_release);
  reader.join();

  EXPECT_EQ(cfg.version(), static_cast<std::uint64_t>(kWriters) * kRounds * 5);
  EXPECT_EQ(outOfRange.load(), 0);
  EXPECT_EQ(cfg.option("noises"), "natural");
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

TEST(ConfigConcurrency, OptionTextIsNeverTorn) {
  Config cfg;
  const std::string_view texts[] = {"ab", "a_much_longer_custom_vibrato_set_name"};
  std::atomic<bool> done{false};
  std::atomic<bool> running{false};
  std::atomic<long> torn{0}, reads{0};
  std::thread reader([&] {
    std::array<char, kOptionTextMax> buf{};
    running.store(true);
    while (!done.load(std::memory_order_acquire) || reads.load() == 0) {
      const auto n = cfg.optionText(OptionId::vibStyle, buf);
      if (!n) continue;  // the writer was mid-way on every try
      std::string_view got(buf.data(), *n);
      if (got != "iowa" && got != texts[0] && got != texts[1]) torn.fetch_add(1);
      reads.fetch_add(1, std::memory_order_relaxed);
    }
  });
  while (!running.load()) std::this_thread::yield();
  for (int i = 0; i < 20000; ++i) ASSERT_TRUE(cfg.setOption("vibStyle", texts[i % 2]));
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace ondrel
