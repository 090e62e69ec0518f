#pragma once
// Runs an output graph: source node → recording mixer → main mixer (the
// monitor volume) → output. Live, the output is an AudioDevice whose render
// thread pulls each block; offline ("manual rendering"), the caller pulls
// blocks of at most a fixed size into the engine's own buffers, as fast as
// the processor allows.
//
// Only one thread ever renders: a device block that finds another render in
// progress (an old stream's thread still finishing) is played as silence,
// and stop() returns only once no render is in progress.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/rt/realtime.h"
#include "host/audio/audio_device.h"
#include "host/graph/stream_format.h"

namespace ondrel {

class SourceNode;
class RecordingMixer;

class AudioEngine final : private AudioRenderer {
 public:
  enum class ManualStatus { success, notRunning };

  // A live engine on a device.
  explicit AudioEngine(std::unique_ptr<AudioDevice> device);
  // An engine in manual rendering mode: blocks of at most `maxFrames`
  // frames in `format`.
  AudioEngine(StreamFormat format, int maxFrames);
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // Control thread, while stopped: the nodes to pull (they outlive their
  // attachment).
  void attach(SourceNode& source, RecordingMixer& recMixer);
  void detach();

  // The main mixer's output volume, 0 to 1; any thread.
  void setOutputVolume(float volume) noexcept;
  float outputVolume() const noexcept { return volume_.load(std::memory_order_relaxed); }

  // ---- Live ----
  AudioDevice* device() noexcept { return device_.get(); }
  // The output's own sample rate (0 when it cannot tell).
  double outputSampleRate();
  // Opens the device stream at `sampleRate` with `bufferFrames` frames (0:
  // the device's choice) and starts it; in manual mode, just starts. Throws
  // AudioDeviceError.
  void start(double sampleRate, unsigned bufferFrames);
  void stop() noexcept;
  bool isRunning();
  // Channels of the device stream (or of the manual format).
  int outputChannels();

  // ---- Manual rendering ----
  StreamFormat manualFormat() const noexcept { return manualFormat_; }
  int maxManualFrames() const noexcept { return maxManualFrames_; }
  // Renders `frames` (1 to the maximum, else std::invalid_argument) into
  // the engine's buffers; notRunning before start().
  ManualStatus renderManual(int frames);
  const float* manualChannel(int c) const noexcept { return manual_[static_cast<std::size_t>(c)].data(); }
  std::int64_t manualSampleTime() const noexcept { return manualTime_; }

 private:
  void renderAudio(int frames, float* const* channels, int channelCount) noexcept ONDREL_NONBLOCKING
      override;
  void pull(int frames, float* const* channels, int channelCount) noexcept ONDREL_NONBLOCKING;

  std::unique_ptr<AudioDevice> device_;
  SourceNode* source_ = nullptr;
  RecordingMixer* recMixer_ = nullptr;
  std::atomic<float> volume_{1.0f};
  std::atomic<bool> rendering_{false};

  StreamFormat manualFormat_{};
  int maxManualFrames_ = 0;
  bool manualRunning_ = false;
  std::vector<std::vector<float>> manual_;
  std::int64_t manualTime_ = 0;
};

}  // namespace ondrel
