#pragma once
// A MidiManager over the scripted MIDI service, with a host clock the test
// moves by hand and a main thread the test runs by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/atomic_file.h"
#include "common/main_queue.h"
#include "host/midi/midi_manager.h"
#include "settings/config.h"
#include "support/fake_midi.h"

namespace ondrel::testing {

// What a capture file holds so far ("" before it exists).
inline std::string slurp(const std::filesystem::path& p) { return readFile(p).value_or(""); }

class MidiFixture : public ::testing::Test {
 protected:
  static constexpr MidiTimeStamp kSecond = 1'000'000'000;

  Config cfg;
  ManualMainQueue mainQueue;
  std::shared_ptr<FakeMidiSystem> fake = std::make_shared<FakeMidiSystem>();
  std::atomic<MidiTimeStamp> now{1000 * kSecond};
  std::unique_ptr<MidiManager> mgr;
  int changes = 0;

  void make(MidiManager::Options options = {}) {
    options.system = fake;
    options.mainQueue = &mainQueue;
    if (!options.hostNow) options.hostNow = [this] { return now.load(); };
    mgr = std::make_unique<MidiManager>(cfg, std::move(options));
    mgr->setOnEvent([this](const Ev& ev) {
      std::lock_guard lock(eventsMutex_);
      events_.push_back(ev);
    });
    mgr->setOnChange([this] { ++changes; });
  }

  void advance(double seconds) { now += static_cast<MidiTimeStamp>(seconds * 1e9); }

  // What the set-up-change notice posted to the main thread.
  void runMain() { mainQueue.runPending(); }

  void setupChange() {
    fake->announceSetupChange();
    runMain();
  }

  std::vector<Ev> events() {
    std::lock_guard lock(eventsMutex_);
    return events_;
  }
  void clearEvents() {
    std::lock_guard lock(eventsMutex_);
    events_.clear();
  }
  // Waits (real time) until `count` events arrived; false on timeout.
  bool waitEvents(std::size_t count, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (events().size() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  std::mutex eventsMutex_;
  std::vector<Ev> events_;
};

}  // namespace ondrel::testing
