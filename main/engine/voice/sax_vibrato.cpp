// Vibrato, once per sub-block and voice: bite, a function input and optional
// automatic vibrato set a depth that follows the breath, opens and closes with
// their own times and is humanized by slow jitter; the waveform comes from
// recorded trajectories of the bank, or a sine when it has none.
// Render thread.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/dsp/dsp.h"
#include "engine/dsp/portable_math.h"
#include "engine/voice/sax.h"

namespace ondrel {

namespace {
constexpr double kTwoPi = 6.283185307179586;

// The share of the way to its target the depth goes in dt with a glide time of ms.
double glideStep(double dt, double ms) noexcept {
  const double T = ms / 1000;
  return T >= 0.005 ? std::min(dt / T, 1.0) : std::min(dt / 0.005, 1.0);
}
}  // namespace

void Sax::biteAndVibNorm(Block& blk) noexcept {
  // Bite below the dead zone (merely holding the mouthpiece) makes no vibrato.
  const double z = p(ParamId::biteDeadZone) / 127;
  blk.biteAmt = vibrato.biteCurve(clamp((input.bite - z) / std::max(1 - z, 0.01), 0, 1), p(ParamId::biteCurve));
  blk.vibNorm = std::max(p(ParamId::vibDepthCents), 30.0);

  // The depth's steps hold while the times and the sub-block length do: two
  // divisions each per sub-block and voice otherwise.
  const double attackMs = p(ParamId::vibAttackMs);
  const double releaseMs = p(ParamId::vibReleaseMs);
  VibratoShared::Glide& g = vibrato.glide;
  if (blk.dt != g.dt || std::bit_cast<std::uint64_t>(attackMs) != g.attackMs ||
      std::bit_cast<std::uint64_t>(releaseMs) != g.releaseMs) {
    g = {blk.dt, std::bit_cast<std::uint64_t>(attackMs), std::bit_cast<std::uint64_t>(releaseMs),
         glideStep(blk.dt, attackMs), glideStep(blk.dt, releaseMs)};
  }
}

// The depth the vibrato heads for: bite, a function input and the automatic
// vibrato, narrowed when the player blows softer than the note's recent peak.
[[gnu::always_inline]] inline double Sax::vibratoTarget(const Source& s, const Block& blk) noexcept {
  double target = p(ParamId::biteVibDepthCents) * blk.biteAmt + p(ParamId::fnVibCents) * blk.fnVib;
  if (p(ParamId::autoVibrato) > 0) {
    const double rampParam = p(ParamId::vibRamp);
    const double ramp = rampParam >= 0.01 ? rampParam : 0.01;
    target += p(ParamId::vibDepthCents) * smoothstep(clamp((s.age - p(ParamId::vibDelay)) / ramp, 0, 1));
  }
  const double follow = p(ParamId::vibBreathFollow);
  // No depth to narrow: the factor is finite and not negative, so a zero
  // target stays the same zero.
  if (follow > 0 && target != 0) {
    const double q = clamp(breath.level / std::max(s.noteBreath, 0.05), 0, 1);
    target *= portablePow(q, 0.8) * follow + (1 - follow);
  }
  return target;
}

// The waveform from the bank's recorded trajectories: one plays through,
// then another chosen at random takes over; it rests at its start while
// there is no vibrato.
[[gnu::always_inline]] inline void Sax::followRecording(Source& s, Vib& out, double target, double rateFactor,
                                                        const Block& blk) noexcept {
  const std::vector<VibTraj>& set = *vibrato.set;
  if (out.depth < 0.3 && target < 0.3 && !s.taper.on) {
    s.vib.trajPos = 0;
  } else {
    const VibTraj& tr = set[s.vib.traj];
    const double w = p(ParamId::vibRateFollow);
    const double speed = rateFactor * (p(ParamId::vibRate) * w / tr.rate + (1 - w));
    s.vib.rate = tr.rate * speed;
    s.vib.trajPos += speed * blk.dt / bank->vibHop();
    const auto count = static_cast<double>(tr.pitch.size());
    if (s.vib.trajPos >= count - 2) {
      s.vib.trajPos = 0;
      s.vib.traj = randomTraj();
    }
  }
  const VibTraj& tr = set[s.vib.traj];
  const auto last = static_cast<std::int64_t>(tr.pitch.size()) - 2;
  const std::int64_t i = std::min(last, static_cast<std::int64_t>(s.vib.trajPos));
  const float u = static_cast<float>(s.vib.trajPos - static_cast<double>(i));
  const float pitch = tr.pitch[i] + (tr.pitch[i + 1] - tr.pitch[i]) * u;
  const float amp = tr.amp[i] + (tr.amp[i + 1] - tr.amp[i]) * u;
  out.cents = pitch * out.depth;
  out.db = amp * out.depth * p(ParamId::vibAmpCoupling);
}

// A sine, for a bank without recordings; its rate wanders by vibRateJitter.
[[gnu::always_inline]] inline void Sax::followSine(Source& s, Vib& out, double rateFactor, const Block& blk) noexcept {
  const double dt = blk.dt;
  const double r = rng.next();
  s.vib.rate += ((1 + r * p(ParamId::vibRateJitter)) * rateFactor * p(ParamId::vibRate) - s.vib.rate) *
                std::min(2 * dt, 1.0);
  s.vib.phase += s.vib.rate * kTwoPi * dt;
  if (s.vib.phase > kTwoPi) s.vib.phase -= kTwoPi;
  const double sine = portableSin(s.vib.phase);
  out.cents = 0.5 * out.depth * sine;
  out.db = std::min(out.depth / blk.vibNorm, 2.0) * p(ParamId::vibAmpDb) * sine;
}

ONDREL_ISA_CLONES
Sax::Vib Sax::vibratoStep(Source& s, const Block& blk) noexcept {
  const double target = vibratoTarget(s, blk);
  const double c = target > s.vib.smoothDepth ? vibrato.glide.deeper : vibrato.glide.shallower;
  s.vib.smoothDepth += (target - s.vib.smoothDepth) * c;

  if (s.taper.on) {
    // The vibrato narrows as the note fades.
    s.taper.env *= portableExp(-s.taper.rate * blk.dt);
    s.vib.smoothDepth = portablePow(s.taper.env, 0.6) * s.taper.depth;
  }

  const double humanize = p(ParamId::vibHumanize);
  const double h = humanize > 0 ? humanize : 0.0;
  if (humanize > 0) {
    // New random targets about 5 and 3.3 times a second.
    const double r1 = rng.next();
    if (r1 > decays.rateJitterChance) s.vib.rateJitterTarget = rng.next();
    const double r2 = rng.next();
    if (r2 > decays.depthJitterChance) s.vib.depthJitterTarget = rng.next();
    s.vib.rateJitter += (s.vib.rateJitterTarget - s.vib.rateJitter) * decays.rateJitterStep;
    s.vib.depthJitter += (s.vib.depthJitterTarget - s.vib.depthJitter) * decays.depthJitterStep;
  }

  Vib out;
  out.depth = s.vib.smoothDepth * (1 + 0.35 * h * s.vib.depthJitter);
  // The vibrato also slows to 88 % as a taper dies away.
  const double rateFactor = (s.taper.on ? 0.88 + 0.12 * s.taper.env : 1.0) * (1 + 0.35 * h * s.vib.rateJitter);

  if (static_cast<std::size_t>(s.vib.traj) >= vibrato.set->size() || s.vib.traj < 0) {
    s.vib.traj = randomTraj();
    s.vib.trajPos = 0;
  }
  if (!vibrato.set->empty()) {
    followRecording(s, out, target, rateFactor, blk);
  } else {
    followSine(s, out, rateFactor, blk);
  }
  return out;
}

}  // namespace ondrel
