// The live render path as the device's render thread runs it — the engine's
// callback, the source node, the engine holder with swaps and crossfades,
// the voices, the room stage, the recording tap and the monitor volume —
// while the control side switches banks, changes the room and purges. In
// the rtsan build the device callback is checked as nonblocking by
// RealtimeSanitizer; in every build an allocation counter armed around the
// callbacks must stay at zero.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "engine/room/room_irs.h"
#include "host/engine_holder/sax_host.h"
#include "host_rig.h"
#include "support/alloc_counter.h"

namespace ondrel::testing {
namespace {

class Callbacks {
 public:
  Callbacks(FakeAudioDevice& dev, int channels) : dev_(dev), bufs_(static_cast<std::size_t>(channels)) {
    for (auto& b : bufs_) b.assign(kMax, 0.0f);
    for (std::size_t c = 0; c < bufs_.size(); ++c) ptrs_[c] = bufs_[c].data();
  }
  // `count` device blocks of `frames` frames, counted for allocations.
  void run(int count, int frames) {
    AllocCounter::arm();
    for (int i = 0; i < count; ++i) {
      dev_.renderInto(frames, ptrs_, static_cast<int>(bufs_.size()));
    }
    AllocCounter::disarm();
    for (const auto& b : bufs_) {
      for (int i = 0; i < frames; ++i) ASSERT_TRUE(std::isfinite(b[static_cast<std::size_t>(i)]));
    }
  }

  static constexpr int kMax = 20000;

 private:
  FakeAudioDevice& dev_;
  std::vector<std::vector<float>> bufs_;
  float* ptrs_[4] = {};
};

void exercise(HostRig& rig, Callbacks& cb) {
  rig.host->start();
  cb.run(4, 256);  // warm-up: the room's first hand-over
  AllocCounter::reset();

  rig.play(62);
  cb.run(20, 256);
  rig.host->switchBank(rig.bankB);  // swap with live-state replay and a fade
  cb.run(10, 256);
  rig.host->switchBank(rig.bankA);
  cb.run(1, 256);
  rig.host->switchBank(rig.bankB);  // a switch during a fade
  cb.run(1, 128);
  rig.host->switchBank(rig.bankA);
  rig.host->switchBank(rig.bankB);  // two before a block
  cb.run(2, Callbacks::kMax);       // longer than the holder's scratch
  rig.queue.advance(std::chrono::milliseconds(600));  // purge
  rig.host->midiEvent(Ev{0, EvKind::noteOn, 65, 80});
  rig.host->midiEvent(Ev{0, EvKind::bend, 0, 12000});

  std::atomic<int> tapped{0};
  if (GraphNodes* nodes = AudioHostTestAccess::nodes(*rig.host)) {
    nodes->recMixer->installTap(4096, [&](const float* const*, int, int) { ++tapped; });
  }
  rig.cfg->setOption("reverb", "plate");
  rig.cfg->set("echoMix", 30);
  rig.cfg->set("monitorVolume", 0.7);
  rig.host->applyLive({"reverb", "echoMix", "monitorVolume"});
  cb.run(40, 256);
  rig.host->takeMeters();
  rig.host->spectrumNow();
  cb.run(10, 512);
  if (GraphNodes* nodes = AudioHostTestAccess::nodes(*rig.host)) nodes->recMixer->removeTap();

  EXPECT_EQ(AllocCounter::allocations(), 0u);
  EXPECT_EQ(AllocCounter::releases(), 0u);
}

TEST(LiveRenderRealtime, StereoRenderPathStaysWithinTheRealtimeRules) {
  TempDir rooms;
  rooms.write("room.json", "{}");
  std::string ir(4 * 3000, '\0');
  ir[4 * 400 + 1] = 0x38;
  ir[4 * 400 + 3] = 0x38;
  for (auto name : RoomIRs::presets) rooms.write(std::string(name) + ".f16", ir);
  RoomIRs::shared().setDirectory(rooms.path());

  HostRig rig;
  rig.cfg->set("reverbWet", 30);
  Callbacks cb(*rig.dev, 2);
  exercise(rig, cb);
  RoomIRs::shared().setDirectory(rooms.path() / "gone");
}

TEST(LiveRenderRealtime, MonoAndWideDevicesToo) {
  for (int channels : {1, 4}) {
    HostRig rig({.channels = channels});
    Callbacks cb(*rig.dev, channels);
    exercise(rig, cb);
  }
}

}  // namespace
}  // namespace ondrel::testing
