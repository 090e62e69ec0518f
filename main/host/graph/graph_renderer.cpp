/*
 * Renders each block in place: the source fills the channel buffers, the recording mixer copies
 * them for a take, and the volume scales them last. Device blocks enter through renderAudio(),
 * which admits one render at a time, while manual renders call pull() directly. With no source
 * attached the output is silence.
 */
#include "host/graph/graph_renderer.h"

#include <algorithm>

#include "host/graph/recording_mixer.h"
#include "host/graph/source_node.h"

namespace ondrel {

void GraphRenderer::setVolume(float volume) noexcept {
  if (!(volume >= 0.0f)) volume = 0.0f;  // NaN as well
  volume_.store(std::min(volume, 1.0f), std::memory_order_relaxed);
}

void GraphRenderer::pull(int frames, float* const* channels, int channelCount) noexcept {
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

void GraphRenderer::renderAudio(int frames, float* const* channels, int channelCount) noexcept {
  enableFlushToZero();
  if (frames <= 0 || channelCount <= 0) return;
  // The exchange returns the previous value: true means another render holds the flag, which must
  // then stay set for that render to clear.
  if (rendering_.exchange(true, std::memory_order_acquire)) {
    for (int c = 0; c < channelCount; ++c) std::fill(channels[c], channels[c] + frames, 0.0f);
    return;
  }
  pull(frames, channels, channelCount);
  rendering_.store(false, std::memory_order_release);
}

}  // namespace ondrel
