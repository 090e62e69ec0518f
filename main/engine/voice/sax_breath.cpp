// Breath to loudness, in one place: the player's breath as it arrives, its
// glide and curve at control rate, the dynamics it gives (at control rate and
// for an attack, by the same formula), and a sample voice's loudness from
// its note's recorded levels. Render thread.

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/dsp/dsp.h"
#include "engine/voice/layer_weights.h"
#include "engine/voice/sax.h"

namespace ondrel {

namespace {
// q^n for 0 <= n <= 16 by squaring: a few multiplications instead of a
// chain of n.
double powSmall(double q, int n) noexcept {
  double r = 1;
  for (; n > 0; n >>= 1) {
    if (n & 1) r *= q;
    q *= q;
  }
  return r;
}
}  // namespace

void Sax::breathFromController(double v) noexcept {
  breathOnsetCue(v);
  input.breathTarget = v;
  if (v > 0.01) input.breathOnAt = sampleTime;
}

void Sax::breathFromPressure(double v) noexcept { input.breathTarget = v; }

double Sax::breathAboveThreshold(double b) const noexcept {
  const double thr = std::max(p(ParamId::breathThreshold), p(ParamId::speakThreshold));
  const double den = 1 - thr < 1e-6 ? 1e-6 : 1 - thr;
  // The clamp also makes a breath above 1 play as full breath.
  return clamp((b - thr) / den, 0, 1);
}

double Sax::curvedBreath(double b) noexcept { return breath.curve(breathAboveThreshold(b), p(ParamId::breathGamma)); }

double Sax::dynamicsOf(double breathLevel) noexcept {
  return clamp(p(ParamId::dynAtFullBreath) * breath.dynamicsCurve(breathLevel, p(ParamId::dynGamma)), 0, 2);
}

ONDREL_ISA_CLONES
void Sax::breathAndDynamics(Block& blk) noexcept {
  // The direction is chosen once per sub-block.
  const double k = breath.level < input.breathTarget ? breath.riseK : breath.fallK;
  // A breath that no longer moves (its step rounds away) stays where it is.
  // Otherwise m steps of the one-pole glide at once: the distance left
  // shrinks by (1 - k)^m, so no chain of m dependent steps.
  if (blk.m > 0 && breath.level + (input.breathTarget - breath.level) * k != breath.level) {
    breath.level = input.breathTarget + (breath.level - input.breathTarget) * powSmall(1 - k, blk.m);
  }
  blk.breathLevel = curvedBreath(breath.level);
  blk.dynamics = dynamicsOf(blk.breathLevel);
  breath.peak = std::max(input.breathTarget, breath.peak * decays.breathPeak);
}

double Sax::attackDynamics() noexcept {
  // The breath the player is blowing toward counts before the glide gets there.
  return dynamicsOf(curvedBreath(std::max(breath.level, input.breathTarget)));
}

ONDREL_ISA_CLONES
double Sax::loudness(int bankNote, double breathLevel, double dynamics) const noexcept {
  const double smooth = p(ParamId::levelSmooth);
  double level[kLayers];
  for (int j = 0; j < kLayers; ++j) {
    const double raw = levels.raw[bankNote][j];
    level[j] = raw + smooth * (levels.smooth[bankNote][j] - raw);
  }
  const std::array<double, kLayers> w = layerWeights(dynamics);
  // Extra attenuation for very soft breath, extending the range below pp.
  const double a = clamp(breathLevel / std::max(p(ParamId::lowBreathRange), 0.01), 0, 1);
  const double g = 1 - a * a * (3 - 2 * a);
  const double db = w[kLayerPP] * level[kLayerPP] + w[kLayerMF] * level[kLayerMF] + w[kLayerFF] * level[kLayerFF] -
                    p(ParamId::refLevelDb) + p(ParamId::masterGainDb) - p(ParamId::lowBreathFadeDb) * g * g;
  // Silent at zero breath, rising smoothly over the first 0.04.
  const double e = clamp(breathLevel / 0.04, 0, 1);
  return e * e * (3 - 2 * e) * dbToLin(db);
}

}  // namespace ondrel
