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
  if (!bank) throw std::invalid_argument("voice: no sample bank");
  if (!cfg) throw std::invalid_argument("voice: no settings store");
  if (!std::isfinite(sr) || sr <= 0) throw std::invalid_argument("voice: sample rate must be a positive number");

  // Note numbers reaching the voice are MIDI notes, each held at most once.
  held.reserve(128);

  levels.raw.reserve(bank->notes().size());
  for (const auto& note : bank->notes()) {
    levels.raw.push_back({note.layers[0].levelDb, note.layers[1].levelDb, note.layers[2].levelDb});
  }
  levels.smooth = smoothed(levels.raw);

  for (int i = 0; i < ringSize; ++i) ring[i].store(0.0f, std::memory_order_relaxed);

  // The output chain's stages, in the order of the sound.
  const Voicing& v = bank->voicing();
  growl.design(sr);
  attackTransient.design(sr);
  exciter.design(v.exciteLowHz, v.exciteHighHz, sr);
  breathNoise.design(v.noiseHz, v.noisePeakHz, sr);
  rasp.design(sr);
  equalizer.setVoicing(v.bodyHz, v.buzzHz, v.airHz, sr);
  air.design(sr);
  toneLevel.design(sr);
  limiter.design(sr);

  // The vibrato sets the listed vibStyle choices name, looked up once here so
  // the render thread never searches by text.
  for (const auto& choice : optionDefOf(OptionId::vibStyle).choices) {
    const auto it = bank->vibSets().find(std::string(choice.value));
    vibrato.choiceSets.push_back(it == bank->vibSets().end() ? nullptr : &it->second);
  }

  refreshDerived();
  equalizer.design(1.0, eqSettings());
}

void Sax::reseed(std::uint64_t seed) noexcept { rng.reseed(seed); }

}  // namespace ondrel
