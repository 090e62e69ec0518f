#pragma once
// Runs an output graph: source node → recording mixer → main mixer (the
// monitor volume) → output. Live, the output is an AudioDevice whose render
// thread pulls each block from the engine's GraphRenderer; offline ("manual
// rendering"), the caller pulls blocks of at most a fixed size into the
// engine's own buffers, as fast as the processor allows.
//
// Control operations on the control thread; stop() returns only once no
// render is in progress.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/rt/realtime.h"
#include "host/audio/audio_device.h"
#include "host/graph/graph_renderer.h"
#include "host/graph/stream_format.h"

namespace ondrel {

class AudioEngine final {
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
  void setOutputVolume(float volume) noexcept { renderer_.setVolume(volume); }
  float outputVolume() const noexcept { return renderer_.volume(); }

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
  // Renders `frames` (1 to the maximum, else std::invalid_argument) into
  // the engine's buffers; notRunning before start().
  ManualStatus renderManual(int frames);
  const float* manualChannel(int c) const noexcept { return manual_[static_cast<std::size_t>(c)].data(); }
  std::int64_t manualSampleTime() const noexcept { return manualTime_; }

 private:
  std::unique_ptr<AudioDevice> device_;
  GraphRenderer renderer_;

  StreamFormat manualFormat_{};
  int maxManualFrames_ = 0;
  bool manualRunning_ = false;
  std::vector<std::vector<float>> manual_;
  std::int64_t manualTime_ = 0;
};

}  // namespace ondrel
