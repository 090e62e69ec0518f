// Building an engine: runs on the creating (control) thread, before the engine
// reaches the render thread. Everything the render path needs is allocated here.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/voice/sax.h"

namespace ondrel {

namespace {

// Weighted mean over the neighbours i-3 ... i+3 that exist, weights 4,3,2,1 by
// distance: evens out the uneven note levels of a recording.
std::vector<std::array<double, 3>> smoothed(const std::vector<std::array<double, 3>>& raw) {
  static constexpr double kWeight[4] = {4, 3, 2, 1};
  const int n = static_cast<int>(raw.size());
  std::vector<std::array<double, 3>> out(raw.size());
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < 3; ++j) {
      double sum = 0, weights = 0;
      for (int k = std::max(0, i - 3); k <= std::min(n - 1, i + 3); ++k) {
        const double w = kWeight[std::abs(k - i)];
        sum += w * raw[k][j];
        weights += w;
      }
      out[i][j] = sum / weights;
    }
  }
  return out;
}

}  // namespace

Sax::Sax(std::shared_ptr<const Bank> bankIn, std::shared_ptr<const Config> cfgIn, double sampleRate,
         int queueCapacity)
    : bank(std::move(bankIn)),
      cfg(std::move(cfgIn)),
      sr(sampleRate),
      events(std::max(16, queueCapacity)),
      ring(std::make_unique<std::atomic<float>[]>(ringSize)) {
  combBuf = std::make_unique<double[]>(combSize);
  if (!bank) throw std::invalid_argument("voice: no sample bank");
  if (!cfg) throw std::invalid_argument("voice: no settings store");
  if (!std::isfinite(sr) || sr <= 0) throw std::invalid_argument("voice: sample rate must be a positive number");

  // Note numbers reaching the voice are MIDI notes, each held at most once.
  held.reserve(128);

  rawLevels.reserve(bank->notes().size());
  for (const auto& note : bank->notes()) {
    rawLevels.push_back({note.layers[0].levelDb, note.layers[1].levelDb, note.layers[2].levelDb});
  }
  smoothLevels = smoothed(rawLevels);

  for (int i = 0; i < ringSize; ++i) ring[i].store(0.0f, std::memory_order_relaxed);

  const Voicing& v = bank->voicing();
  noiseBP.bandpass(v.noiseHz, 0.7, sr);
  noisePK.peak(v.noisePeakHz, 0.8, 4, sr);
  exHP1.highPass(v.exciteLowHz, sr, 0.707);
  exHP2.highPass(v.exciteHighHz, sr, 0.707);
  growlHP.highPass(1200, sr, 0.707);
  hpAtk.highPass(1800, sr, 0.707);
  raspBP.bandpass(3000, 0.8, sr);
  growlNB.bandpass(2200, 0.8, sr);
  voiceF1.bandpass(560, 4, sr);
  voiceF2.bandpass(1150, 5, sr);
  airBP1.bandpass(1500, 0.7, sr);
  airBP2.bandpass(4200, 0.9, sr);

  toneK = 1.0 / (3.0 * sr);

  // The vibrato sets the listed vibStyle choices name, looked up once here so
  // the render thread never searches by text.
  for (const auto& choice : optionDefOf(OptionId::vibStyle).choices) {
    const auto it = bank->vibSets().find(std::string(choice.value));
    vibChoiceSets.push_back(it == bank->vibSets().end() ? nullptr : &it->second);
  }

  refreshDerived();
  updateEQ(1.0);

  // Gain that brings the air-noise bands to unit RMS, measured on half a
  // second of white noise from a generator of its own.
  {
    Rng noise;
    Biquad a1 = airBP1;
    Biquad a2 = airBP2;
    const auto count = static_cast<std::int64_t>(std::floor(sr / 2));
    double sumSq = 0;
    for (std::int64_t i = 0; i < count; ++i) {
      const double r = noise.next();
      const double y = a1.process(r) + 0.6 * a2.process(r);
      sumSq += y * y;
    }
    const double rms = std::sqrt(sumSq / (sr / 2));
    airNorm = 1.0 / std::max(rms, 1e-6);
  }
}

void Sax::reseed(std::uint64_t seed) noexcept { rng.reseed(seed); }

}  // namespace ondrel
