#pragma once
// Pulls blocks through an output graph: source node → recording mixer →
// main mixer (the monitor volume). A device stream calls it through
// AudioRenderer; AudioEngine, which owns it, pulls manual renders from it and
// never hears from the device itself.
//
// Only one thread ever renders: a device block that finds another render in
// progress (an old stream's thread still finishing) is played as silence.
// attach/detach on the control thread while no stream runs; the volume from
// any thread; renderAudio and pull on the render thread.

#include <atomic>

#include "engine/rt/realtime.h"
#include "host/audio/audio_device.h"

namespace ondrel {

class SourceNode;
class RecordingMixer;

class GraphRenderer final : public AudioRenderer {
 public:
  static constexpr int kGraphChannels = 2;  // the graph is at most stereo

  GraphRenderer() = default;
  GraphRenderer(const GraphRenderer&) = delete;
  GraphRenderer& operator=(const GraphRenderer&) = delete;

  void attach(SourceNode& source, RecordingMixer& recMixer) noexcept {
    source_ = &source;
    recMixer_ = &recMixer;
  }
  void detach() noexcept {
    source_ = nullptr;
    recMixer_ = nullptr;
  }

  // 0 to 1; any thread.
  void setVolume(float volume) noexcept;
  float volume() const noexcept { return volume_.load(std::memory_order_relaxed); }

  // A device block, guarded against a second render thread.
  void renderAudio(int frames, float* const* channels, int channelCount) noexcept ONDREL_NONBLOCKING override;
  // One block through the graph; channels beyond the graph's are silent.
  void pull(int frames, float* const* channels, int channelCount) noexcept ONDREL_NONBLOCKING;
  // A device block is being rendered.
  bool rendering() const noexcept { return rendering_.load(std::memory_order_acquire); }

 private:
  SourceNode* source_ = nullptr;
  RecordingMixer* recMixer_ = nullptr;
  std::atomic<float> volume_{1.0f};
  std::atomic<bool> rendering_{false};
};

}  // namespace ondrel
