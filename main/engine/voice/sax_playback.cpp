// Sample playback and voice mixing, per sample: every active voice reads its
// note's three layer loops (blended by the main voice's dynamics), crossfades
// out of its recorded attack, takes the loudness ramp the voice update worked
// out and follows its gain ramp; the sum carries the declick offset of a
// stolen voice and the dip of a legato change.
// Render thread; the innermost loop of the program.

#include <array>
#include <cmath>
#include <cstring>

#include "engine/dsp/dsp.h"
#include "engine/voice/layer_weights.h"
#include "engine/voice/sax.h"

namespace ondrel {

namespace {
constexpr double kSkipWeight = 0.0005;  // layers this quiet are not read

using F32x4 = float __attribute__((vector_size(16)));
using F64x2 = double __attribute__((vector_size(16)));

// The four samples of a loop of n around index i (i - 1 ... i + 2), wrapped at its ends.
[[gnu::noinline]] F32x4 wrappedTaps(const float* buf, std::int64_t n, std::int64_t i) noexcept {
  return F32x4{buf[detail::wrapIndex(i - 1, n)], buf[detail::wrapIndex(i, n)], buf[detail::wrapIndex(i + 1, n)],
               buf[detail::wrapIndex(i + 2, n)]};
}

inline F32x4 loopTaps(const float* buf, std::int64_t n, std::int64_t i) noexcept {
  if (i >= 1 && i + 2 < n) [[likely]] {
    F32x4 v;
    std::memcpy(&v, buf + i - 1, sizeof v);
    return v;
  }
  return wrappedTaps(buf, n, i);
}

// The Catmull-Rom cubic as weights of its four points at 0 <= t < 1: the
// layers are blended first and interpolated once.
inline F32x4 cubicWeights(float t) noexcept {
  constexpr F32x4 c3{-0.5f, 1.5f, -1.5f, 0.5f};
  constexpr F32x4 c2{1.0f, -2.5f, 2.0f, -0.5f};
  constexpr F32x4 c1{-0.5f, 0.0f, 0.5f, 0.0f};
  constexpr F32x4 c0{0.0f, 1.0f, 0.0f, 0.0f};
  const F32x4 tt{t, t, t, t};
  return ((c3 * tt + c2) * tt + c1) * tt + c0;
}

// The common case of a voice over a sub-block: past its attack, its gain
// holding, every read position (positions[i], whole part at) with
// 1 <= at - 1 and at + 2 < the loop's length, L layers. The operations of the
// general loop in the same order, without its per-sample tests.
template <int L>
inline F32x4 blendedTaps(const float* const* loops, const F32x4* layerWeight, std::int64_t at) noexcept {
  F32x4 v;
  std::memcpy(&v, loops[0] + at - 1, sizeof v);
  F32x4 taps = v * layerWeight[0];
  for (int k = 1; k < L; ++k) {
    std::memcpy(&v, loops[k] + at - 1, sizeof v);
    taps += v * layerWeight[k];
  }
  return taps;
}

template <int L>
void steadyVoice(const float* const* loops, const F32x4* layerWeight, const double* positions, int m,
                 const double* ramp, double shaped, double& lastOut, double* g) noexcept {
  double out = lastOut;
  int i = 0;
  // Four samples at once, one to a lane: each still meets the same
  // operations, and the sums across taps need no shuffles per sample.
  for (; i + 4 <= m; i += 4) {
    F32x4 taps[4];
    F32x4 t;
    for (int s = 0; s < 4; ++s) {
      const auto at = static_cast<std::int64_t>(positions[i + s]);
      t[s] = static_cast<float>(positions[i + s] - static_cast<double>(at));
      taps[s] = blendedTaps<L>(loops, layerWeight, at);
    }
    const F32x4 lo01 = __builtin_shufflevector(taps[0], taps[1], 0, 4, 1, 5);
    const F32x4 hi01 = __builtin_shufflevector(taps[0], taps[1], 2, 6, 3, 7);
    const F32x4 lo23 = __builtin_shufflevector(taps[2], taps[3], 0, 4, 1, 5);
    const F32x4 hi23 = __builtin_shufflevector(taps[2], taps[3], 2, 6, 3, 7);
    // Tap j of the four samples, weighted as cubicWeights weighs it.
    auto weighted = [&t](F32x4 x, float c3, float c2, float c1, float c0) {
      const F32x4 a{c3, c3, c3, c3};
      const F32x4 b{c2, c2, c2, c2};
      const F32x4 c{c1, c1, c1, c1};
      const F32x4 d{c0, c0, c0, c0};
      return x * (((a * t + b) * t + c) * t + d);
    };
    const F32x4 y0 = weighted(__builtin_shufflevector(lo01, lo23, 0, 1, 4, 5), -0.5f, 1.0f, -0.5f, 0.0f);
    const F32x4 y1 = weighted(__builtin_shufflevector(lo01, lo23, 2, 3, 6, 7), 1.5f, -2.5f, 0.0f, 1.0f);
    const F32x4 y2 = weighted(__builtin_shufflevector(hi01, hi23, 0, 1, 4, 5), -1.5f, 2.0f, 0.5f, 0.0f);
    const F32x4 y3 = weighted(__builtin_shufflevector(hi01, hi23, 2, 3, 6, 7), 0.5f, -0.5f, 0.0f, 0.0f);
    const F32x4 x = (y0 + y1) + (y2 + y3);
    // Into the mix two samples to a register: each lane meets the scalar
    // operations, x * ramp * shaped, then the sum.
    const F64x2 sh{shaped, shaped};
    F64x2 r01, r23, g01, g23;
    std::memcpy(&r01, ramp + i, sizeof r01);
    std::memcpy(&r23, ramp + i + 2, sizeof r23);
    std::memcpy(&g01, g + i, sizeof g01);
    std::memcpy(&g23, g + i + 2, sizeof g23);
    const F64x2 o01 = __builtin_convertvector(__builtin_shufflevector(x, x, 0, 1), F64x2) * r01 * sh;
    const F64x2 o23 = __builtin_convertvector(__builtin_shufflevector(x, x, 2, 3), F64x2) * r23 * sh;
    g01 += o01;
    g23 += o23;
    std::memcpy(g + i, &g01, sizeof g01);
    std::memcpy(g + i + 2, &g23, sizeof g23);
    out = o23[1];
  }
  for (; i < m; ++i) {
    const auto at = static_cast<std::int64_t>(positions[i]);
    const F32x4 h = cubicWeights(static_cast<float>(positions[i] - static_cast<double>(at)));
    const F32x4 y = blendedTaps<L>(loops, layerWeight, at) * h;
    const double x = (y[0] + y[1]) + (y[2] + y[3]);
    out = x * ramp[i] * shaped;
    g[i] += out;
  }
  lastOut = out;
}

// The layers loud enough to be read, with their weights: one linear
// crossfade pp -> mf -> ff along the dynamics 0 -> 1 -> 2 for all voices.
struct LayerBlend {
  int count = 0;
  int layer[kLayers];
  F32x4 weight[kLayers];
};

LayerBlend layerBlend(double d) noexcept {
  const std::array<double, kLayers> weight = layerWeights(d);
  LayerBlend blend;
  for (int j = 0; j < kLayers; ++j) {
    if (weight[j] > kSkipWeight) {
      const auto w = static_cast<float>(weight[j]);
      blend.layer[blend.count] = j;
      blend.weight[blend.count] = F32x4{w, w, w, w};
      ++blend.count;
    }
  }
  return blend;
}

// A voice over a sub-block in the common case: past its attack, its gain
// holding, no read position near the loop's ends. False, with nothing done,
// for a voice or a sub-block that is not such.
[[gnu::always_inline]] inline bool playSteady(Source& s, const float* const* loops, const LayerBlend& blend,
                                              double loopLen, const double* ramp, int m, double* g) noexcept {
  if (blend.count == 0 || s.inAttack || s.gain != s.gainTarget || (s.released && s.gain <= 0) || m <= 0 ||
      m > kMaxSubBlock) {
    return false;
  }
  // The read positions of the sub-block, added up as the general loop does.
  double at[kMaxSubBlock + 1];
  at[0] = s.pos;
  for (int i = 0; i < m; ++i) at[i + 1] = at[i] + s.rate;
  if (!(at[0] >= 1 && at[m] < loopLen - 3)) return false;
  const double shaped = Source::shaped(s.equalPower, s.gain);
  double lastOut = s.lastOut;
  if (blend.count == 1) {
    steadyVoice<1>(loops, blend.weight, at, m, ramp, shaped, lastOut, g);
  } else if (blend.count == 2) {
    steadyVoice<2>(loops, blend.weight, at, m, ramp, shaped, lastOut, g);
  } else {
    steadyVoice<3>(loops, blend.weight, at, m, ramp, shaped, lastOut, g);
  }
  s.pos = at[m];
  s.loud = ramp[m - 1];
  s.lastOut = lastOut;
  return true;
}

// Any voice over a sub-block: out of its recorded attack into the loop, its
// gain ramping, its read position wrapping at the loop's end; it frees its
// slot when a release has faded it out.
[[gnu::always_inline]] inline void playVoice(Source& s, const BankNote& note, const float* const* loops,
                                             const LayerBlend& blend, const double* ramp, int m, double* g) noexcept {
  const std::int64_t loopLen = note.loopLen;
  const auto loopLenD = static_cast<double>(loopLen);
  const Layer& attack = note.layers[s.attackLayer];
  const auto attackLen = static_cast<double>(attack.attackLen);
  const auto xfade = static_cast<double>(attack.xfade);
  const double xfadeStart = attackLen - xfade;

  // The voice's running values live in locals for the sub-block: no store
  // to the mix can touch them, so they stay in registers.
  const double rate = s.rate;
  const double gainTarget = s.gainTarget;
  const double gainStep = s.gainStep;
  const bool released = s.released;
  const bool equalPower = s.equalPower;
  double pos = s.pos;
  double attackPos = s.attackPos;
  bool inAttack = s.inAttack;
  double loud = s.loud;
  double gain = s.gain;
  double lastOut = s.lastOut;
  bool active = true;
  // The equal-power sine only changes while the gain ramps.
  double shaped = Source::shaped(equalPower, gain);

  for (int i = 0; i < m; ++i) {
    double x = 0;
    if (blend.count > 0) {
      const auto at = static_cast<std::int64_t>(pos);
      const F32x4 h = cubicWeights(static_cast<float>(pos - static_cast<double>(at)));
      F32x4 taps = loopTaps(loops[0], loopLen, at) * blend.weight[0];
      for (int k = 1; k < blend.count; ++k) taps += loopTaps(loops[k], loopLen, at) * blend.weight[k];
      const F32x4 y = taps * h;
      x = (y[0] + y[1]) + (y[2] + y[3]);
    }
    if (inAttack) {
      const float a = readClamped(attack.attack, attack.attackLen, attackPos);
      const double p0 = attackPos;
      attackPos += rate;
      // Pure attack until its last xfade samples, then linearly into the loop.
      // Without a crossfade (or an attack) the loop simply takes over at its end.
      const double h = xfade > 0 ? clamp((p0 - xfadeStart) / xfade, 0, 1) : (p0 >= attackLen ? 1.0 : 0.0);
      x = x * h + (1 - h) * a;
      if (attackPos >= attackLen) inAttack = false;
    }

    pos += rate;
    if (pos >= loopLenD) {
      pos -= loopLenD;
      if (pos >= loopLenD) pos = std::fmod(pos, loopLenD);
    }

    loud = ramp[i];
    if (gainTarget != gain) {
      gain = gainTarget > gain ? std::min(gain + gainStep, gainTarget) : std::max(gain - gainStep, gainTarget);
      shaped = Source::shaped(equalPower, gain);
    }
    const double out = x * loud * shaped;
    lastOut = out;
    g[i] += out;

    if (released && gain <= 0) {
      active = false;  // free from the next sample
      break;
    }
  }
  s.pos = pos;
  s.attackPos = attackPos;
  s.inAttack = inAttack;
  s.loud = loud;
  s.gain = gain;
  s.lastOut = lastOut;
  s.active = active;
}
}  // namespace

ONDREL_ISA_CLONES
void Sax::mixVoices(int m, double* g) noexcept {
  const LayerBlend blend = layerBlend(heard.dynamics);
  for (int i = 0; i < m; ++i) g[i] = 0;

  // Voice by voice: each sample still sums the voices in slot order.
  for (std::size_t slot = 0; slot < src.size(); ++slot) {
    Source& s = src[slot];
    if (!s.active) continue;
    const double* ramp = mix.loudRamp[slot].data();
    const BankNote& note = bank->notes()[s.noteIdx];
    const float* loops[3];
    for (int k = 0; k < blend.count; ++k) loops[k] = note.layers[blend.layer[k]].loop;
    if (!playSteady(s, loops, blend, static_cast<double>(note.loopLen), ramp, m, g)) {
      playVoice(s, note, loops, blend, ramp, m, g);
    }
  }
  mix.shape(g, m);
}

}  // namespace ondrel
