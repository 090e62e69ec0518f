#include "host/audio/audio_device.h"

namespace ondrel {

void AudioDevice::open(double sampleRate, unsigned bufferFrames, AudioRenderer& renderer) {
  stop();
  openStream(sampleRate, bufferFrames, renderer);
  // Asked after opening: the stream may have settled on another back end.
  openedOn_ = defaultOutputId();
  known_ = true;
}

void AudioDevice::start() {
  startStream();
  started_ = true;
}

void AudioDevice::stop() noexcept {
  started_ = false;
  stopStream();
}

void AudioDevice::checkConfiguration() {
  bool changed = false;
  if (started_ && !isRunning()) {
    started_ = false;
    changed = true;
  }
  const std::string id = defaultOutputId();
  if (!known_ || id != openedOn_) {
    // Report a new default output once, not at every check.
    changed = changed || known_;
    openedOn_ = id;
    known_ = true;
  }
  if (changed && onChange_) onChange_();
}

}  // namespace ondrel
