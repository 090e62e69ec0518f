#include "host/graph/audio_engine.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "host/graph/recording_mixer.h"
#include "host/graph/source_node.h"

namespace ondrel {

namespace {

constexpr int kGraphChannels = 2;  // the graph is at most stereo

// Flush-to-zero for one manual render on a thread that goes on to do other
// work afterwards (an offline render runs on a connection's thread).
class FlushToZeroScope {
 public:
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
  manual_.assign(static_cast<std::size_t>(format.channels), std::vector<float>(static_cast<std::size_t>(maxFrames)));
}

AudioEngine::~AudioEngine() { stop(); }

void AudioEngine::attach(SourceNode& source, RecordingMixer& recMixer) {
  source_ = &source;
  recMixer_ = &recMixer;
}

void AudioEngine::detach() {
  stop();
  source_ = nullptr;
  recMixer_ = nullptr;
}

void AudioEngine::setOutputVolume(float volume) noexcept {
  if (!(volume >= 0.0f)) volume = 0.0f;  // NaN as well
  volume_.store(std::min(volume, 1.0f), std::memory_order_relaxed);
}

double AudioEngine::outputSampleRate() {
  return device_ ? device_->defaultOutputRate() : manualFormat_.sampleRate;
}

void AudioEngine::start(double sampleRate, unsigned bufferFrames) {
  if (!device_) {
    manualRunning_ = true;
    return;
  }
  device_->open(sampleRate, bufferFrames, *this);
  device_->start();
}

void AudioEngine::stop() noexcept {
  manualRunning_ = false;
  if (!device_) return;
  device_->stop();
  // A back end whose stream died may still be leaving its last callback.
  while (rendering_.load(std::memory_order_acquire)) std::this_thread::yield();
}

bool AudioEngine::isRunning() { return device_ ? device_->isRunning() : manualRunning_; }

int AudioEngine::outputChannels() { return device_ ? device_->channelCount() : manualFormat_.channels; }

void AudioEngine::pull(int frames, float* const* channels, int channelCount) noexcept {
  const int graphChannels = std::min(channelCount, kGraphChannels);
  for (int c = graphChannels; c < channelCount; ++c) std::fill(channels[c], channels[c] + frames, 0.0f);
  if (!source_ || graphChannels < 1) {
    for (int c = 0; c < graphChannels; ++c) std::fill(channels[c], channels[c] + frames, 0.0f);
    return;
  }
  source_->render(frames, channels, graphChannels);
  recMixer_->process(frames, channels, graphChannels);
  const float volume = volume_.load(std::memory_order_relaxed);
  for (int c = 0; c < graphChannels; ++c) {
    float* ch = channels[c];
    for (int i = 0; i < frames; ++i) ch[i] *= volume;
  }
}

void AudioEngine::renderAudio(int frames, float* const* channels, int channelCount) noexcept {
  enableFlushToZero();
  if (frames <= 0 || channelCount <= 0) return;
  if (rendering_.exchange(true, std::memory_order_acquire)) {
    for (int c = 0; c < channelCount; ++c) std::fill(channels[c], channels[c] + frames, 0.0f);
    return;
  }
  pull(frames, channels, channelCount);
  rendering_.store(false, std::memory_order_release);
}

AudioEngine::ManualStatus AudioEngine::renderManual(int frames) {
  if (frames < 1 || frames > maxManualFrames_) throw std::invalid_argument("manual render of a bad frame count");
  if (!manualRunning_) return ManualStatus::notRunning;
  const FlushToZeroScope ftz;
  float* ptrs[kGraphChannels] = {};
  const int channels = std::min(manualFormat_.channels, kGraphChannels);
  for (int c = 0; c < channels; ++c) ptrs[c] = manual_[static_cast<std::size_t>(c)].data();
  pull(frames, ptrs, channels);
  manualTime_ += frames;
  return ManualStatus::success;
}

}  // namespace ondrel
