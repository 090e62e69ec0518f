/*
 * Checks how the output graph carries a voice's samples to a device, through echo and reverb, the
 * recording tap and the output volume. Each test fills a Config, builds the graph with buildGraph
 * on an AudioEngine, starts the engine and pulls frames through a fake device or by manual
 * rendering. The voices are predictable signals, mostly a ramp that counts on across blocks, so a
 * lost, repeated or altered sample shows as a wrong value at a known frame.
 */
#include "host/graph/output_graph.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/room/room_fx.h"
#include "engine/room/room_irs.h"
#include "host/graph/audio_engine.h"
#include "settings/config.h"
#include "support/fake_audio_device.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::FakeAudioDevice;

// A voice stand-in: sample k of its output is `step` × (k + 1), the same in
// both channels, counting across blocks; it records how it was called.
struct RampVoice {
  // With this step, frame 0 is 0.001 and frame 999 is 1.0. No sample near the start is zero, so
  // silence can't pass for the voice.
  float step = 0.001f;
  std::int64_t next = 0;
  int calls = 0;
  bool sameBuffer = false;

  RenderFunction fn() {
    // The function captures this, so the RampVoice must stay in place for as long as the graph may
    // call it. With a mono output l and r are one buffer, and the second write stores the same
    // value again.
    return [this](int frames, float* l, float* r) {
      ++calls;
      sameBuffer = (l == r);
      for (int i = 0; i < frames; ++i) {
        const float v = step * static_cast<float>(++next);
        l[i] = v;
        r[i] = v;
      }
    };
  }
  // Computes the value just as fn() does, in float and from k + 1, so tests can compare for exact
  // equality.
  static float at(std::int64_t k, float step = 0.001f) { return step * static_cast<float>(k + 1); }
};

// An impulse-response folder whose every room is one echo of half the level
// on both channels, so the reverb's share of the output is easy to predict.
class HalfGainRooms {
 public:
  HalfGainRooms() {
    dir_.write("room.json", "{}");
    // 0.5 on both channels at frame 300 (the convolver leaves out the
    // first 256 frames, which its block latency covers).
    std::string bytes(2 * 2 * 512, '\0');
    // Samples are interleaved 16-bit floats, low byte first, so frame 300 starts at byte 1200.
    // Setting the high byte of each channel to 0x38 gives 0x3800, which is 0.5.
    bytes[4 * 300 + 1] = 0x38;
    bytes[4 * 300 + 3] = 0x38;
    for (auto name : RoomIRs::presets) dir_.write(std::string(name) + ".f16", bytes);
    RoomIRs::shared().setDirectory(dir_.path());
  }
  // The room store is shared by the whole process, so it is pointed away from the folder before
  // dir_ is destroyed.
  ~HalfGainRooms() { RoomIRs::shared().setDirectory(dir_.path() / "none"); }

 private:
  testing::TempDir dir_;
};

// Owns the engine, which in turn owns the fake device. The raw device pointer is taken before the
// move and is valid only while the engine keeps the device.
struct Rig {
  explicit Rig(FakeAudioDevice::Options o = {}) {
    auto dev = std::make_unique<FakeAudioDevice>(std::move(o));
    device = dev.get();
    engine = std::make_unique<AudioEngine>(std::move(dev));
  }
  FakeAudioDevice* device;
  std::unique_ptr<AudioEngine> engine;
};

// With both effects at zero the voice passes unchanged, which the exact comparisons depend on.
void dryRoom(Config& cfg) {
  cfg.set("echoMix", 0);
  cfg.set("reverbWet", 0);
}

TEST(OutputGraph, MonoOutputGetsTheVoiceAloneInItsOneBuffer) {
  Config cfg;
  // The echo is turned up on purpose: 60 ms is 2880 frames, so within the 6000 rendered an echo
  // would alter the ramp.
  cfg.set("echoMix", 50);
  cfg.set("echoTimeMs", 60);
  Rig rig({.channels = 1});
  RampVoice voice;
  GraphNodes nodes = buildGraph(*rig.engine, cfg, {48000, 1}, voice.fn());
  rig.engine->start(48000, 256);
  ASSERT_EQ(rig.device->renderFrames(6000), 6000);

  EXPECT_TRUE(voice.sameBuffer) << "left and right are the one buffer";
  const auto out = rig.device->output(0);
  ASSERT_EQ(out.size(), 6000u);
  for (std::size_t k = 0; k < out.size(); ++k) {
    ASSERT_EQ(out[k], RampVoice::at(static_cast<std::int64_t>(k))) << "no echo on a mono output, frame " << k;
  }
}

TEST(OutputGraph, StereoOutputRunsEchoAndReverbInPlaceInTheSameBlock) {
  // Must exist before buildGraph, so that the graph finds the test's impulse responses.
  HalfGainRooms rooms;
  Config cfg;
  cfg.set("echoMix", 0);
  cfg.set("reverbWet", 50);
  Rig rig;
  std::vector<float> voiceOut;
  int calls = 0;
  RenderFunction impulse = [&](int frames, float* l, float* r) {
    // Only the first frame of the first call is 1; all later input is zero, so whatever sounds
    // after frame 0 comes from the reverb.
    for (int i = 0; i < frames; ++i) l[i] = r[i] = (calls == 0 && i == 0) ? 1.0f : 0.0f;
    ++calls;
  };
  GraphNodes nodes = buildGraph(*rig.engine, cfg, {48000, 2}, impulse);
  EXPECT_EQ(nodes.room->preset(), "largeHall");
  rig.engine->start(48000, 128);
  rig.device->renderFrames(1024);

  // The dry impulse, scaled by the level's ramp from 0 to 0.5 across the
  // first block (w = 0.5/128 at frame 0), comes out in the same block; the
  // room's answer (0.5 × the mono sum, at √0.5 once the level is reached)
  // follows after the convolver's latency.
  const double w = 0.5 / 128;
  const auto left = rig.device->output(0);
  const auto right = rig.device->output(1);
  ASSERT_EQ(left.size(), 1024u);
  EXPECT_NEAR(left[0], std::sqrt(1 - w), 1e-6);
  int wetAt = -1;
  for (int k = 1; k < 1024; ++k) {
    if (std::abs(left[static_cast<std::size_t>(k)]) > 1e-3f) {  // above the FFT's rounding
      wetAt = k;
      break;
    }
  }
  ASSERT_EQ(wetAt, 300) << "the reverb answered";
  // Frame 300 lies past the 128-frame ramp, so the level has settled: √0.5 × 0.5 is about 0.354.
  EXPECT_NEAR(left[static_cast<std::size_t>(wetAt)], std::sqrt(0.5) * 0.5, 1e-6);
  EXPECT_EQ(left, right);
  EXPECT_EQ(calls, 8) << "the voice renders each block once";
}

TEST(OutputGraph, RoomSettingsComeFromTheStore) {
  Config cfg;
  cfg.setOption("reverb", "plate");
  cfg.set("reverbWet", 30);
  cfg.set("echoTimeMs", 340);
  cfg.set("echoFeedback", 40);
  cfg.set("echoToneHz", 4500);
  cfg.set("echoMix", 25);
  Rig rig;
  RampVoice voice;
  GraphNodes nodes = buildGraph(*rig.engine, cfg, {48000, 2}, voice.fn());
  EXPECT_EQ(nodes.room->preset(), "plate");
  EXPECT_FLOAT_EQ(nodes.room->reverbWet(), 0.30f);
  // 340 ms at 48 kHz is 16320 frames, and the expected count is one more.
  EXPECT_EQ(nodes.room->echoSamples(), 16321);
  EXPECT_FLOAT_EQ(nodes.room->echoFeedback(), 0.40f);
  EXPECT_FLOAT_EQ(nodes.room->echoWet(), 0.25f);

  // Both settings change in the store, but the room keeps its old values until an apply function
  // copies them over.
  cfg.set("echoMix", 10);
  cfg.set("reverbWet", 5);
  applyEcho(*nodes.room, cfg);
  EXPECT_FLOAT_EQ(nodes.room->echoWet(), 0.10f);
  EXPECT_FLOAT_EQ(nodes.room->reverbWet(), 0.30f) << "the echo alone was re-applied";
  applyRoom(*nodes.room, cfg);
  EXPECT_FLOAT_EQ(nodes.room->reverbWet(), 0.05f);
}

TEST(OutputGraph, MonitorVolumeScalesTheOutputButNotTheRecordingTap) {
  Config cfg;
  dryRoom(cfg);
  Rig rig;
  RampVoice voice;
  GraphNodes nodes = buildGraph(*rig.engine, cfg, {48000, 2}, voice.fn());
  rig.engine->setOutputVolume(0.25f);

  std::mutex m;
  std::vector<float> tapped;
  std::vector<int> blockSizes;
  // The tap gathers 4096 frames per call, eight device blocks of 512. The mutex guards both
  // vectors, as the handler may run on another thread.
  nodes.recMixer->installTap(4096, [&](const float* const* ch, int n, int frames) {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(n, 2);
    blockSizes.push_back(frames);
    tapped.insert(tapped.end(), ch[0], ch[0] + frames);
  });
  rig.engine->start(48000, 512);
  rig.device->renderFrames(3 * 4096 + 100);

  const auto out = rig.device->output(0);
  // The stride of 97 shares no factor with 512, so the checks fall at differing offsets within the
  // blocks.
  for (std::size_t k = 0; k < out.size(); k += 97) {
    ASSERT_EQ(out[k], RampVoice::at(static_cast<std::int64_t>(k)) * 0.25f);
  }
  // Delivery may lag behind rendering, so this polls for the three blocks and gives up after ten
  // seconds, leaving the size check below to fail.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m);
      if (blockSizes.size() >= 3 || std::chrono::steady_clock::now() > until) break;
    }
    std::this_thread::yield();
  }
  // The reads below take no lock, so the tap has to be removed first.
  nodes.recMixer->removeTap();
  ASSERT_EQ(blockSizes, (std::vector<int>{4096, 4096, 4096})) << "the tail shorter than a block stays behind";
  for (std::size_t k = 0; k < tapped.size(); ++k) {
    ASSERT_EQ(tapped[k], RampVoice::at(static_cast<std::int64_t>(k))) << "tap before the volume, frame " << k;
  }
  EXPECT_EQ(nodes.recMixer->droppedFrames(), 0);
}

TEST(OutputGraph, BlocksOfAnySizeAndExtraDeviceChannels) {
  Config cfg;
  dryRoom(cfg);
  Rig rig({.channels = 4});
  RampVoice voice;
  GraphNodes nodes = buildGraph(*rig.engine, cfg, {48000, 2}, voice.fn());
  rig.engine->start(48000, 0);
  ASSERT_EQ(rig.device->render(10000), 10000);
  ASSERT_EQ(rig.device->render(1), 1);
  const auto left = rig.device->output(1);
  const auto third = rig.device->output(2);
  ASSERT_EQ(left.size(), 10001u);
  // The one-frame block continues the ramp: after 10000 frames its only sample is frame 10000.
  // Index 1 is the second channel, which carries the same signal as the first.
  EXPECT_EQ(left[10000], RampVoice::at(10000));
  for (float v : third) ASSERT_EQ(v, 0.0f) << "channels past the second are silent";
}

TEST(OutputGraph, ManualRenderingPullsTheSameGraphAtUnitVolume) {
  Config cfg;
  dryRoom(cfg);
  AudioEngine engine(StreamFormat{48000, 2}, 1024);
  RampVoice voice;
  GraphNodes nodes = buildGraph(engine, cfg, {48000, 2}, voice.fn());
  EXPECT_EQ(engine.renderManual(16), AudioEngine::ManualStatus::notRunning);
  engine.start(48000, 0);
  // One frame over the maximum of 1024 is refused without moving the clock: the time below is 1024
  // + 10 = 1034.
  EXPECT_THROW(engine.renderManual(1025), std::invalid_argument);
  ASSERT_EQ(engine.renderManual(1024), AudioEngine::ManualStatus::success);
  ASSERT_EQ(engine.renderManual(10), AudioEngine::ManualStatus::success);
  EXPECT_EQ(engine.manualSampleTime(), 1034);
  // Index 9 of the second block is frame 1024 + 9 = 1033, as the channel buffer holds only the
  // latest block.
  EXPECT_EQ(engine.manualChannel(1)[9], RampVoice::at(1033));
}

}  // namespace
}  // namespace ondrel
