#pragma once
// The last stage of the engine's signal path: a stereo echo, then the
// convolution room reverb of the mono sum, processed in place on the left and
// right buffers right after the voice (live and offline).
//
// Control threads configure it with setEcho and setReverb (never two calls at
// once); the render thread calls process. The numeric settings are single
// atomic words that process reads at the start of each chunk; a new convolver
// crosses over through a lock the render thread only tries. process never
// allocates, frees or waits.

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/rt/realtime.h"
#include "engine/room/convolver.h"
#include "engine/rt/spin_lock.h"

namespace ondrel {

class RoomFX {
 public:
  static constexpr int scratchMax = 4096;  // the largest chunk processed at once

  explicit RoomFX(double sampleRate);
  ~RoomFX();
  RoomFX(const RoomFX&) = delete;
  RoomFX& operator=(const RoomFX&) = delete;

  // Control thread. Echo time in ms, feedback and wet level in percent, the
  // feedback low-pass corner in Hz.
  void setEcho(double timeMs, double feedbackPct, double toneHz, double wetPct);
  // Control thread, once the echo is set for good (an offline render, whose
  // settings never change): from then on an echo at level 0 leaves its line
  // alone, as no level can rise to make it heard. setEcho then throws.
  void finalizeEcho() noexcept { echoFinal_.store(true, std::memory_order_relaxed); }
  // Control thread. Loads the room's response and builds its convolver when
  // the preset differs from the last one asked for; the wet level (percent)
  // always applies, ramped over the next chunk.
  void setReverb(const std::string& preset, double wetPct);

  // Render thread: echo and reverb in place on `frames` stereo samples.
  void process(int frames, float* left, float* right) noexcept ONDREL_NONBLOCKING;

  // The room last asked for (control thread).
  const std::string& preset() const noexcept { return preset_; }

  double sampleRate() const noexcept { return sampleRate_; }
  int maxDelay() const noexcept { return maxDelay_; }
  int echoSamples() const noexcept { return echoN_.load(std::memory_order_relaxed); }
  float echoFeedback() const noexcept { return echoFb_.load(std::memory_order_relaxed); }
  float echoCoefficient() const noexcept { return echoA_.load(std::memory_order_relaxed); }
  float echoWet() const noexcept { return echoWet_.load(std::memory_order_relaxed); }
  float reverbWet() const noexcept { return revWet_.load(std::memory_order_relaxed); }

 private:
  void echo(int n, float* left, float* right) noexcept ONDREL_NONBLOCKING;
  void reverb(int n, float* left, float* right) noexcept ONDREL_NONBLOCKING;
  void takeHandOver() noexcept ONDREL_NONBLOCKING;

  double sampleRate_;
  int maxDelay_;
  std::vector<float> lineL_, lineR_;
  int pos_ = 0;
  float lpL_ = 0, lpR_ = 0;

  std::atomic<int> echoN_{1};
  std::atomic<float> echoFb_{0};
  std::atomic<float> echoA_{1};
  std::atomic<float> echoWet_{0};
  std::atomic<float> revWet_{0};
  std::atomic<bool> echoFinal_{false};
  float curEchoWet_ = 0, curRevWet_ = 0;  // render thread only

  std::unique_ptr<Convolver> conv_;     // render thread's
  bool hasPending_ = false;             // under swapLock_; a held nullptr turns the reverb off
  std::unique_ptr<Convolver> pending_;  // under swapLock_
  std::unique_ptr<Convolver> retired_;  // under swapLock_; released by the control thread
  SpinLock swapLock_;

  std::string preset_;
  bool cold_ = true;  // the current convolver holds no signal

  std::vector<float> mono_, wl_, wr_;
};

// A response recorded at RoomIRs::fileRate, linearly resampled to
// `sampleRate` and scaled by the rate ratio so that its loudness stays.
std::vector<float> resampleImpulse(std::span<const float> ir, double sampleRate);

}  // namespace ondrel
