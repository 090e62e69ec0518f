// The output chain, once per sub-block: the mixed voice passes the stages of
// stages/ in the order of the sound (growl, attack transient, exciter with
// breath noise, rasp, dynamic equalizer), key, inhale and air noises join it,
// and trim, compressor, limiter and soft clip bring it to the output, the
// scope ring and the level telemetry.
// Render thread. The random draws happen in exactly the order written here.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/voice/sax.h"

namespace ondrel {

// The signals of one sub-block between the stages.
struct Sax::ChainSignals {
  double tone[kSubBlock];          // after growl and the attack transient
  double upper[kSubBlock];         // the attack transient's high-pass of the tone
  double exciteAmount[kSubBlock];  // the exciter's mix, raised by the attack
  double excited[kSubBlock];       // after the exciter
  double breath[kSubBlock];        // breath-noise draws, then the shaped breath noise
  double raspDraws[kSubBlock];
  double voice[kSubBlock];         // breath noise, tone and rasp; then equalized
  double clips[kSubBlock];         // key and inhale clips
  AirNoise::Draws air;
  double air1[kSubBlock];          // the air draws through the air's two bands
  double air2[kSubBlock];
};

// The tone's level, the air comb, trim, compressor, limiter and soft clip in
// one pass: the recurrences of the tone's level, the comb's low-pass, the
// trim and the limiter advance side by side, each in locals which no store
// to the comb can touch. Meters are summed here and published once per call:
// an atomic read-modify-write per sample cost a fifth of the chain. Without
// kNoises the clips and the air rest: they add 0 x the tone's level.
template <bool kNoises>
[[gnu::always_inline]] inline void Sax::finishOutput(int m, const ChainSignals& s, float* left,
                                                     float* right) noexcept {
  ToneLevel tone = toneLevel;
  AirNoise::Pass comb = air.pass(s.air1, s.air2);
  OutputTrim gain = trim;
  const bool trimHolds = trim.holds();
  Compressor comp = compressor;
  const double quiet = comp.quietBelow();
  Limiter lim = limiter;
  double peakProbe = probe.peak;
  double peakOut = 0;
  double sumSqOut = 0;
  std::int64_t pos = ringPos.load(std::memory_order_relaxed);
  for (int i = 0; i < m; ++i) {
    const double v = s.voice[i];
    tone.follow(v);
    double noises = 0;
    if constexpr (kNoises) {
      noises = s.clips[i];
      if (s.air.level[i] > AirNoise::kAudible) noises += comb.step(s.air.level[i]);
    }
    if (!trimHolds) gain.step();
    // Key, inhale and air noises follow the recent level of the tone.
    double x = v + noises * tone.root;
    if (comp.on) x = comp.apply(x, quiet, probe);
    double out = lim.apply(gain.gain * x, probe);
    peakProbe = std::max(peakProbe, std::abs(out));
    if (std::abs(out) > 0.95) {
      ++probe.softClips;
      out = softClip(out);
    }
    const auto f = static_cast<float>(out);
    left[i] = f;
    right[i] = f;
    ring[static_cast<std::size_t>(pos) & (ringSize - 1)].store(f, std::memory_order_relaxed);
    ++pos;
    peakOut = std::max(peakOut, std::abs(out));
    sumSqOut += out * out;
  }
  toneLevel.meanSquare = tone.meanSquare;
  air.finish(comb);
  trim.gain = gain.gain;
  compressor.envelope = comp.envelope;
  limiter.envelope = lim.envelope;
  probe.peak = peakProbe;
  sampleTime += m;
  ringPos.store(pos, std::memory_order_relaxed);
  if (m > 0) {
    tele.raiseTo(TL::peak, peakOut);
    tele.add(TL::sumSq, sumSqOut);
    tele.add(TL::nSq, m);
  }
}

ONDREL_ISA_CLONES
void Sax::outputChain(int m, const double* mixed, float* left, float* right) noexcept {
  ChainSignals s;
  // Each sample's random draws after the growl's, in their order: breath
  // noise, rasp, then air noise while the air is audible. Air noise and
  // clips rest together when no clip plays and the air neither glides nor
  // sounds: then the air draws nothing and no noise is added.
  const bool rasping = rasp.sounding();
  const bool airHolds = air.levelHolds();
  const bool noisesRest = airHolds && air.inaudible() && !noiseClips.sounding();
  auto drawNoises = [&](int i) {
    s.breath[i] = rng.next();
    if (rasping) s.raspDraws[i] = rng.next();
    if (!noisesRest) air.draw(i, airHolds, rng, s.air);
  };

  // Growl, and the attack transient's high-pass of the tone. While growl
  // rests, its high-pass still runs to be warm when growl starts: in the
  // other lane of the attack's, where it costs nothing.
  if (growl.sounding()) {
    growl.process(mixed, s.tone, m, rng, heard.loudness, drawNoises);
    for (int i = 0; i < m; ++i) s.upper[i] = s.tone[i];
    attackTransient.highPass.processBlock(s.upper, m);
  } else {
    double warm[kSubBlock];
    for (int i = 0; i < m; ++i) s.tone[i] = mixed[i];
    processParallel(growl.highPass, attackTransient.highPass, s.tone, warm, s.upper, m, drawNoises);
  }
  attackTransient.process(s.tone, s.upper, exciter.mix, s.exciteAmount, m);
  exciter.process(s.tone, s.exciteAmount, s.excited, breathNoise, s.breath, m);
  const double breathGain = breathNoise.gain(heard.loudness, p(ParamId::noiseDb), heard.dynamics);
  for (int i = 0; i < m; ++i) s.breath[i] *= breathGain;
  rasp.process(s.excited, s.breath, s.raspDraws, heard.loudness, s.voice, m);
  equalizer.process(s.voice, m);

  if (noisesRest) {
    finishOutput<false>(m, s, left, right);
    return;
  }
  noiseClips.process(bank->noise(), s.clips, m);
  air.filter(s.air, s.air1, s.air2);
  finishOutput<true>(m, s, left, right);
}

void Sax::recoverFromNonFinite(int m, float* left, float* right) noexcept {
  // Whatever brought it (a bad value from outside, an overflow), a NaN or an
  // infinity stays in the filters' memories and the envelopes for good.
  // The sub-block is silenced and the output chain starts afresh.
  growl.clear();
  attackTransient.clear();
  exciter.clear();
  breathNoise.clear();
  rasp.clear();
  equalizer.clear();
  air.clear();
  toneLevel.clear();
  trim.clear();
  compressor.clear();
  limiter.clear();
  heard.heldDynamics = 0;
  heard.loudness = 0;
  mix.declick = 0;
  if (!std::isfinite(heard.dynamics)) heard.dynamics = 1;
  if (!std::isfinite(probe.peak)) probe.peak = 0;
  const std::int64_t end = ringPos.load(std::memory_order_relaxed);
  for (int i = 0; i < m; ++i) {
    left[i] = 0;
    right[i] = 0;
    ring[static_cast<std::size_t>(end - m + i) & (ringSize - 1)].store(0.0f, std::memory_order_relaxed);
  }
  for (TL slot : {TL::peak, TL::sumSq, TL::nSq}) tele.take(slot);
}

}  // namespace ondrel
