/*
 * Drives one graph renderer in either of two modes, fixed by the constructor. With a device,
 * start() opens the stream on the renderer and the device pulls the blocks; without one, start()
 * only sets a flag and the caller pulls through renderManual() into the engine's own buffers. A
 * null device_ marks manual mode throughout. Detaching stops first, so the node pointers are
 * cleared only after device rendering has ended.
 */
#include "host/graph/audio_engine.h"

#include <algorithm>
#include <stdexcept>
#include <thread>


namespace ondrel {

namespace {

constexpr int kGraphChannels = GraphRenderer::kGraphChannels;

// Flush-to-zero for one manual render on a thread that goes on to do other
// work afterwards (an offline render runs on a connection's thread).
class FlushToZeroScope {
 public:
  // The whole control register is saved before the mode changes, so the destructor restores the
  // thread's exact earlier state rather than merely switching flush-to-zero off.
  FlushToZeroScope() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    saved_ = _mm_getcsr();
#elif defined(__aarch64__)
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(saved_));
#endif
    enableFlushToZero();
  }
  ~FlushToZeroScope() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(saved_);
#elif defined(__aarch64__)
    __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_));
#endif
  }
  FlushToZeroScope(const FlushToZeroScope&) = delete;
  FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

 private:
#if defined(__aarch64__)
  unsigned long saved_ = 0;
#else
  unsigned saved_ = 0;
#endif
};

}  // namespace

AudioEngine::AudioEngine(std::unique_ptr<AudioDevice> device) : device_(std::move(device)) {
  if (!device_) throw std::invalid_argument("an audio engine needs a device");
}

AudioEngine::AudioEngine(StreamFormat format, int maxFrames)
    : manualFormat_(format), maxManualFrames_(maxFrames) {
  if (format.channels < 1 || format.channels > kGraphChannels || maxFrames < 1) throw std::invalid_argument("bad manual rendering format");
  // Sized once for the largest block: 2 channels and 512 frames give two vectors of 512 floats.
  // Each manual render overwrites the block before it.
  manual_.assign(static_cast<std::size_t>(format.channels), std::vector<float>(static_cast<std::size_t>(maxFrames)));
}

AudioEngine::~AudioEngine() { stop(); }

void AudioEngine::attach(SourceNode& source, RecordingMixer& recMixer) { renderer_.attach(source, recMixer); }

void AudioEngine::detach() {
  stop();
  renderer_.detach();
}

double AudioEngine::outputSampleRate() {
  return device_ ? device_->defaultOutputRate() : manualFormat_.sampleRate;
}

void AudioEngine::start(double sampleRate, unsigned bufferFrames) {
  if (!device_) {
    manualRunning_ = true;
    return;
  }
  device_->open(sampleRate, bufferFrames, renderer_);
  device_->start();
}

void AudioEngine::stop() noexcept {
  manualRunning_ = false;
  if (!device_) return;
  device_->stop();
  // A back end whose stream died may still be leaving its last callback.
  while (renderer_.rendering()) std::this_thread::yield();
}

bool AudioEngine::isRunning() { return device_ ? device_->isRunning() : manualRunning_; }

int AudioEngine::outputChannels() { return device_ ? device_->channelCount() : manualFormat_.channels; }

AudioEngine::ManualStatus AudioEngine::renderManual(int frames) {
  if (frames < 1 || frames > maxManualFrames_) throw std::invalid_argument("manual render of a bad frame count");
  if (!manualRunning_) return ManualStatus::notRunning;
  const FlushToZeroScope ftz;
  float* ptrs[kGraphChannels] = {};
  const int channels = std::min(manualFormat_.channels, kGraphChannels);
  for (int c = 0; c < channels; ++c) ptrs[c] = manual_[static_cast<std::size_t>(c)].data();
  // Goes to pull() directly, not through renderAudio(), so the rendering flag that stop() waits on
  // is not raised by a manual render.
  renderer_.pull(frames, ptrs, channels);
  // Only a completed render moves the position on; stopping and starting again does not reset it.
  manualTime_ += frames;
  return ManualStatus::success;
}

}  // namespace ondrel
