/*
 * Builds a host that is not yet started and exposes what surrounds it, so a test can set options
 * first, call start() itself, then drive sound with pump and time with tick. The host's callbacks
 * are recorded with the queue's time for later comparison.
 */
#pragma once
// An audio host on the fake device and the hand-stepped main queue, with two
// small banks, for the live-host tests.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/main_queue.h"
#include "engine/bank/bank.h"
#include "engine/voice/sax.h"
#include "host/audio_host/audio_host.h"
#include "settings/config.h"
#include "support/audio_host_test_access.h"
#include "support/bank_builder.h"
#include "support/sax_test_access.h"
#include "support/fake_audio_device.h"
#include "support/temp_dir.h"

namespace ondrel::testing {

inline BankSpec smallBank(std::vector<double> harmonics = {1.0, 0.5, 0.3, 0.2}) {
  BankSpec s;
  s.lowMidi = 55;
  s.noteCount = 12;
  s.harmonics = std::move(harmonics);
  s.vibrato.reset();
  s.noises = false;
  return s;
}

class HostRig {
 public:
  explicit HostRig(FakeAudioDevice::Options options = {}) : cfg(std::make_shared<Config>()) {
    bankA = loadBank(writeBank(dir / "a", smallBank()));
    // The second harmonic is the strongest here, so the two banks differ in content as well as
    // identity.
    bankB = loadBank(writeBank(dir / "b", smallBank({0.3, 1.0, 0.1})));
    auto device = std::make_unique<FakeAudioDevice>(std::move(options));
    // Taken before the move below gives the device to the host; the pointer is for use while the
    // host lives.
    dev = device.get();
    host = std::make_unique<AudioHost>(bankA, cfg, std::move(device), queue);
    host->setOnAudioRestart([this](const std::string& m) {
      messages.push_back(m);
      messageTimes.push_back(queue.now().count());
    });
    host->setOnOutputChange([this] { ++outputChanges; });
  }
  // The callbacks write to members declared after host, which would be destroyed before it;
  // resetting it first keeps them valid throughout its shutdown.
  ~HostRig() { host.reset(); }

  // One watchdog period of main-thread time.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) queue.advance(std::chrono::milliseconds(1000));
  }
  int pump(int frames) { return dev->renderFrames(frames); }
  void play(int note = 62) {
    // Breath (controller 2) goes in ahead of the note so that it is already up when the note
    // starts.
    host->midiEvent(Ev{0, EvKind::cc, 2, 110});
    host->midiEvent(Ev{0, EvKind::noteOn, note, 90});
  }

  TempDir dir;
  std::shared_ptr<Config> cfg;
  std::shared_ptr<const Bank> bankA, bankB;
  ManualMainQueue queue;
  FakeAudioDevice* dev = nullptr;
  std::unique_ptr<AudioHost> host;
  std::vector<std::string> messages;
  std::vector<long> messageTimes;
  int outputChanges = 0;
};

}  // namespace ondrel::testing
