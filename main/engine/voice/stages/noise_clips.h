#pragma once
// Noise clips: the recorded key clicks, release clicks and inhales of the
// bank, played by eight clip voices and summed for the output stage, where
// they follow the tone's recent level. The cues that start them (note
// changes, releases, breath onsets) live with the note logic.
// Render thread.

#include <array>
#include <cstdint>

#include "engine/bank/bank.h"
#include "engine/dsp/rng.h"
#include "engine/rt/realtime.h"

namespace ondrel {

// One of the eight noise-clip voices.
struct NoiseVoice {
  // Who started a clip; later cues cancel by tag.
  static constexpr int keyTag = 0;      // key click of a note change or breath onset
  static constexpr int releaseTag = 1;  // key click of a release
  static constexpr int inhaleTag = 2;

  bool active = false;
  int clip = 0;              // index into NoiseBank::clips
  double pos = 0;
  double rate = 1;
  double gain = 0;
  std::int64_t delay = 0;    // samples still to wait
  int tag = 0;
  bool fading = false;
  double fadeGain = 1;
  double fadeStep = 0;
};

struct NoiseClips {
  static constexpr int kVoices = 8;

  std::array<NoiseVoice, kVoices> voices{};
  std::int64_t lastKeyAt = -1000000;     // sample time of the last key click cued
  std::int64_t lastInhaleAt = -1000000;  // and of the last inhale cued by the instrument

  // Starts a clip of `kind` from `bank` at gain, after delay samples, with
  // two draws (which clip, its rate). False, with no draw, when all eight
  // voices play: the clip is dropped.
  bool start(const NoiseBank& bank, int kind, double gain, std::int64_t delay, int tag, Rng& rng,
             double sr) noexcept;
  // Fades out the clips of a tag over fadeSamples; those still waiting to
  // start are dropped without sound.
  void cancel(int tag, double fadeSamples) noexcept;

  // Whether a clip plays (or waits for its delay).
  bool sounding() const noexcept {
    for (const NoiseVoice& v : voices) {
      if (v.active) return true;
    }
    return false;
  }

  // The sum of the playing clips over m samples into out (zeros when none
  // plays or the bank has no clips). Inlined into the output chain.
  [[gnu::always_inline]] void process(const NoiseBank* bank, double* out, int m) noexcept ONDREL_NONBLOCKING {
    for (int i = 0; i < m; ++i) out[i] = 0;
    if (!bank) return;
    // Clip voices start only at control rate: the sample loop visits only
    // those sounding now, voice by voice; each sample still sums them in
    // slot order.
    std::array<NoiseVoice*, kVoices> playing;
    int count = 0;
    for (NoiseVoice& v : voices) {
      if (v.active) playing[static_cast<std::size_t>(count++)] = &v;
    }
    for (int k = 0; k < count; ++k) {
      NoiseVoice& v = *playing[static_cast<std::size_t>(k)];
      const NoiseClip& c = bank->clips()[v.clip];
      const float* data = bank->data().data() + c.start;
      for (int i = 0; i < m && v.active; ++i) {
        if (v.delay >= 1) {
          v.delay -= 1;
          continue;
        }
        const auto idx = static_cast<std::int64_t>(v.pos);
        if (idx + 1 < c.len) {
          const float a = data[idx];
          const float b = data[idx + 1];
          const double u = v.pos - static_cast<double>(idx);
          if (v.fading) {
            v.fadeGain -= v.fadeStep;
            if (v.fadeGain <= 0) {
              v.active = false;
              continue;
            }
          }
          out[i] += (b * u + (1 - u) * a) * v.gain * v.fadeGain;
          v.pos += v.rate;
        } else {
          v.active = false;  // end of the clip
        }
      }
    }
  }
};

}  // namespace ondrel
