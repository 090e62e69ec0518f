// Noise clips: starting and cancelling them. Render thread.

#include "engine/voice/stages/noise_clips.h"

#include <algorithm>
#include <cmath>

namespace ondrel {

bool NoiseClips::start(const NoiseBank& bank, int kind, double gain, std::int64_t delay, int tag, Rng& rng,
                       double sr) noexcept {
  const auto& ofKind = bank.byKind()[kind];
  NoiseVoice* voice = nullptr;
  for (auto& v : voices) {
    if (!v.active) {
      voice = &v;
      break;
    }
  }
  if (!voice) return false;

  const auto n = static_cast<std::int64_t>(ofKind.size());
  const double uClip = rng.next();
  // Maps a draw of -1...1 onto the n clips of this kind. The min matters only at the top end: with
  // n = 4 a draw of 0.5 gives index 3, and a draw of 1 would give 4, which is held at 3.
  const std::int64_t i = std::min(n - 1, static_cast<std::int64_t>(std::floor(n * (uClip + 1) / 2)));
  const double uRate = rng.next();

  voice->active = true;
  voice->clip = static_cast<int>(ofKind[i]);
  voice->pos = 0;
  // Source samples per output sample: a 44100 Hz bank rendered at 48000 Hz steps 0.91875, before
  // the random 5 % either way.
  voice->rate = (1 + 0.05 * uRate) * (bank.sampleRate() / sr);
  voice->gain = gain;
  voice->delay = delay < 1 ? 0 : delay;
  voice->tag = tag;
  voice->fading = false;
  voice->fadeGain = 1;
  voice->fadeStep = 0;
  return true;
}

void NoiseClips::cancel(int tag, double fadeSamples) noexcept {
  for (auto& v : voices) {
    if (!v.active || v.tag != tag) continue;
    // Already sounding: process() lowers fadeGain by this step and frees the slot at zero.
    if (v.delay < 1) {
      v.fading = true;
      v.fadeStep = 1 / std::max(fadeSamples, 1.0);
    } else {
      v.active = false;  // not started yet: dropped without sound
    }
  }
}

}  // namespace ondrel
