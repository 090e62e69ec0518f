// Colour and output chain, per sample: growl, attack transient, breath noise,
// exciter, rasp and the dynamic equalizer shape the mixed voice; key, inhale
// and air noises are added; trim, compressor, limiter and soft clip bring it
// to the output, the scope ring and the level telemetry.
// Render thread. The random draws happen in exactly the order written here.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/dsp/dsp.h"
#include "engine/dsp/portable_math.h"
#include "engine/voice/sax.h"

namespace ondrel {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLn10Over20 = 0.11512925464970228420;  // ln(10) / 20
// Samples the exciter's first high-pass runs ahead of its second: enough to
// cover the saturator's latency.
constexpr int kExciteLag = 4;
// Two samples between filters in series keep the hand-over off the recurrences.
constexpr int kSeriesLag = 2;
constexpr auto kPass = [](double v) { return v; };
}  // namespace

double Sax::limiterGain(double env) noexcept {
  constexpr double w = limCeil - limKnee;
  return (limCeil - w * portableExp(-(env - limKnee) / w)) / env;
}

double Sax::softClip(double s) noexcept {
  const double mag = std::abs(s);
  if (mag <= 0.95) return s;
  return std::copysign(0.95 + 0.05 * portableTanh((mag - 0.95) / 0.05), s);
}

ONDREL_ISA_CLONES
void Sax::outputChain(int m, const double* gIn, float* left, float* right) noexcept {
  const double G = growlNow;
  const double G2 = G * G;
  const double subDepth = std::min(2.2 * G, 1.0) * 0.1;
  const double flutterDepth = 0.22 * G;
  const double drive = 1 + 2.5 * G;
  const double growlGain = 1 + 0.3 * G;
  const double growlVoiceHz = p(ParamId::growlVoiceHz);
  const double growlRate = p(ParamId::growlRate);
  const double noiseLin = powNoise(10.0, p(ParamId::noiseDb) / 20.0);  // dbToLin
  const double softness = 1 + 1.2 * (1 - 0.5 * dMain);  // breath noise is relatively louder when soft
  const NoiseBank* noise = bank->noise();
  const bool rasping = raspNow > 0;

  // The chain runs stage by stage over the sub-block, each filter's state in
  // registers; a sample still meets the stages in the order of the sound.
  double g[kSubBlock];
  double breath[kSubBlock];  // breath-noise draws, then the shaped breath noise
  double raspDraw[kSubBlock];
  double airDraw[kSubBlock];
  double airLevel[kSubBlock];
  int nAir = 0;

  // The random draws of a sample after the growl's, in their order: breath
  // noise, rasp, then air noise while the air is audible.
  // An air level that a step leaves unchanged stays so for the whole call.
  const double airTo = airTarget;
  const bool airHeld = std::bit_cast<std::uint64_t>(airAmp + (airTo - airAmp) * 0.003) == std::bit_cast<std::uint64_t>(airAmp);
  auto drawNoises = [&](int i) {
    breath[i] = rng.next();
    if (rasping) raspDraw[i] = rng.next();
    if (!airHeld) airAmp += (airTo - airAmp) * 0.003;
    airLevel[i] = airAmp;
    if (airAmp > 1e-5) airDraw[nAir++] = rng.next();
  };

  if (G > 0) {
    for (int i = 0; i < m; ++i) {
      double gi = gIn[i];

      // Growl: the throat voice modulates the tone.
      const double r = rng.next();
      growlVoiceWander += (-0.01 * growlVoiceWander + 0.5 * r) * 0.002;
      growlPhase += (1 + 0.05 * growlVoiceWander) * growlVoiceHz * kTwoPi * voiceJ / sr;
      if (growlPhase > kTwoPi) {
        // Each cycle of the throat voice gets its own small pitch and strength.
        growlPhase -= kTwoPi;
        const double r1 = rng.next();
        const double r2 = rng.next();
        voiceJ = 1 + 0.015 * r1;
        voiceA = 1 + 0.12 * r2;
      }
      const double pulse = std::pow(0.5 + 0.5 * std::sin(growlPhase), 1.6) * voiceA;
      const double r3 = rng.next();
      subPhase += f0Main * kPi / sr;
      growlFlutter += growlRate * kTwoPi * (1 + 0.35 * r3) / sr;
      if (subPhase > kTwoPi) subPhase -= kTwoPi;
      if (growlFlutter > kTwoPi) growlFlutter -= kTwoPi;
      gi *= (1 - (0.5 + 0.5 * std::sin(subPhase)) * subDepth) * (1 - (0.5 + 0.5 * std::sin(growlFlutter)) * flutterDepth);

      const double hp = growlHP.process(gi);
      const double b = G2;
      const double f1 = voiceF1.process(pulse - 0.4);
      const double f2 = voiceF2.process(pulse - 0.4);
      const double r4 = rng.next();
      const double nb = growlNB.process(r4);
      const double band =
          (hp * (1 - b + b * (1.5 * pulse + 0.02)) + (gi - hp) * (1 - b + b * (0.75 * pulse + 0.25))) / (1 - 0.4 * b);
      const double voice = (0.5 * pulse * nb + 0.35 * (f1 + 0.6 * f2)) * 0.2 * noiseLoud * b;
      g[i] = fastTanh((voice + band) * drive) / drive * growlGain;
      drawNoises(i);
    }
  }

  // Attack transient: brightness added at a tongued attack.
  double ha[kSubBlock];
  double exciteAmt[kSubBlock];
  if (G > 0) {
    for (int i = 0; i < m; ++i) ha[i] = g[i];
    hpAtk.processBlock(ha, m);
  } else {
    // The growl's high-pass runs every sample, so its state is warm when
    // growl starts. The draws go beside the filters' recurrences.
    double warm[kSubBlock];
    for (int i = 0; i < m; ++i) g[i] = gIn[i];
    processParallel(growlHP, hpAtk, g, warm, ha, m, drawNoises);
  }
  for (int i = 0; i < m; ++i) {
    bool reached = true;
    if (atkGoal > 0) {
      atkEnv += (atkGoal - atkEnv) * atkRiseK;
      if (atkEnv >= 0.97 * atkGoal) {
        atkGoal = 0;
      } else {
        reached = false;
      }
    }
    exciteAmt[i] = exciteMix;
    if (atkEnv > 1e-4) {
      exciteAmt[i] = exciteMix * (1 + 1.5 * atkEnv);
      g[i] += 2 * atkEnv * ha[i];
      if (reached) atkEnv *= atkDecay;
    }
  }

  // Exciter, and the breath noise through its band and peak.
  double y[kSubBlock];
  bool allExcite = m > 0;
  for (int i = 0; i < m; ++i) allExcite &= exciteAmt[i] > 0;
  if (allExcite) {
    // The exciter's first high-pass runs a few samples ahead of its second,
    // so the saturation between them stays off the second's recurrence; the
    // breath noise's two filters share the vectors.
    const double back = 2 / exciteDrive;
    const double driveE = exciteDrive;
    for (int i = 0; i < m; ++i) y[i] = g[i];
    processTwoSeriesLagged<kExciteLag, kSubBlock>(
        exHP1, exHP2, y, [driveE, back](double e1) { return fastTanh(e1 * driveE) * back; }, noiseBP, noisePK,
        breath, kPass, m);
    for (int i = 0; i < m; ++i) y[i] = g[i] + exciteAmt[i] * y[i];
  } else {
    processSeriesLagged<kSeriesLag, kSubBlock>(noiseBP, noisePK, breath, m, kPass);
    Biquad h1 = exHP1;
    Biquad h2 = exHP2;
    for (int i = 0; i < m; ++i) {
      y[i] = g[i];
      if (exciteAmt[i] > 0) {
        const double e1 = h1.process(g[i]);
        const double e2 = h2.process(fastTanh(e1 * exciteDrive) * (2 / exciteDrive));
        y[i] = g[i] + exciteAmt[i] * e2;
      }
    }
    exHP1 = h1;
    exHP2 = h2;
  }
  const double breathGain = noiseLoud * 0.2 * noiseLin * 4 * softness;
  for (int i = 0; i < m; ++i) breath[i] *= breathGain;

  // Rasp: noise bursts on the positive half of each reed cycle; then the
  // dynamic equalizer takes breath noise, tone and rasp.
  double e[kSubBlock];
  if (rasping) {
    Biquad bp = raspBP;
    double env = accEnv;
    for (int i = 0; i < m; ++i) {
      env += (std::abs(y[i]) - env) * accEnvK;
      const double rn = bp.process(raspDraw[i]);
      const double q = clamp(y[i] / (2 * env + 1e-9) + 0.5, 0, 1.25);
      const double rasp = raspNow * rn * q * q * noiseLoud;
      e[i] = breath[i] + y[i] + rasp;
    }
    raspBP = bp;
    accEnv = env;
  } else {
    const double rasp = 0;
    for (int i = 0; i < m; ++i) e[i] = breath[i] + y[i] + rasp;
  }
  processSeries4<kSeriesLag, kSubBlock>(eqLow, eqMid2, eqMid, eqShelf, e, m);

  // Air noise through two bands, for the samples that draw it.
  double air1[kSubBlock];
  double air2[kSubBlock];
  processParallel(airBP1, airBP2, airDraw, air1, air2, nAir);

  // Meters are summed here and published once per call: an atomic
  // read-modify-write per sample cost a fifth of this function.
  double peakOut = 0;
  double sumSqOut = 0;
  std::int64_t pos = ringPos.load(std::memory_order_relaxed);

  // Noise voices only start at control rate: the sample loop visits only
  // those sounding now, in slot order.
  std::array<NoiseVoice*, kNoiseVoices> playing;
  int nPlaying = 0;
  if (noise) {
    for (auto& v : nv) {
      if (v.active) playing[static_cast<std::size_t>(nPlaying++)] = &v;
    }
  }

  // Key and inhale clips, voice by voice; each sample still sums them in slot order.
  double z[kSubBlock];
  for (int i = 0; i < m; ++i) z[i] = 0;
  for (int k = 0; k < nPlaying; ++k) {
    NoiseVoice& v = *playing[static_cast<std::size_t>(k)];
    const NoiseClip& c = noise->clips()[v.clip];
    const float* data = noise->data().data() + c.start;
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
        z[i] += (b * u + (1 - u) * a) * v.gain * v.fadeGain;
        v.pos += v.rate;
      } else {
        v.active = false;  // end of the clip
      }
    }
  }

  // The tone's level, air noise through a comb one period of the last note
  // long (a faint pitch of the instrument's bore), then trim, compressor,
  // limiter and soft clip, in one pass: the recurrences of the tone's level,
  // the comb's low-pass, the trim and the limiter advance side by side. They
  // run in locals, which no store to the comb can touch.
  double tone = toneMs;
  const bool toneRuns = toneOn;
  const double tK = toneK;
  double lp = airLP;
  int at = combPos;
  double* comb = combBuf.get();
  const int delay = combDelay;
  const double aNorm = airNorm;
  const double tRef = toneRef;
  int airK = 0;
  double trim = outTrim;
  const double trimTo = outTrimTarget;
  const double tk = trimK;
  // A trim that a step leaves unchanged stays so for the whole call.
  const bool trimHeld = std::bit_cast<std::uint64_t>(trim + (trimTo - trim) * tk) == std::bit_cast<std::uint64_t>(trim);
  double lim = limEnv;
  const double lRel = limRel;
  double compLevel = compEnv;
  double peakProbe = probe.peak;
  // Below the knee's lower edge the compressor leaves the gain at 1: that is
  // found without a logarithm, with a margin far wider than log10's rounding.
  const double quietBelow = compOn ? portableExp((compThr - 3) * kLn10Over20) * (1 - 1e-9) : 0;
  for (int i = 0; i < m; ++i) {
    const double ei = e[i];
    if (toneRuns) tone += (ei * ei - tone) * tK;
    double zi = z[i];
    if (airLevel[i] > 1e-5) {
      const double a1 = air1[airK];
      const double a2 = air2[airK];
      ++airK;
      const double d = comb[(at - delay) & (combSize - 1)];
      lp += (d - lp) * 0.45;
      const double c = 0.55 * lp + a1 + 0.6 * a2;
      comb[at] = c;
      at = (at + 1) & (combSize - 1);
      zi += c * aNorm * airLevel[i];
    }
    if (!trimHeld) trim += (trimTo - trim) * tk;
    // Key, inhale and air noises follow the recent level of the tone.
    double x = ei + zi * tRef;

    if (compOn) {
      const double level = std::abs(x) * compRef;
      compLevel += (level - compLevel) * (level > compLevel ? compAtkK : compRelK);
      const double envFloor = std::max(compLevel, 1e-9);
      double reduction = 0;
      if (!(envFloor < quietBelow)) {
        const double over = 20 * std::log10(envFloor) - compThr;
        if (over >= 3) {
          reduction = over * compSlope;
        } else if (over > -3) {
          reduction = compSlope * (over + 3) * (over + 3) / 12;  // 6 dB soft knee
        }
      }
      // 10^(-reduction / 20); no reduction leaves the gain at exactly 1.
      x *= (reduction == 0 ? 1.0 : portableExp(-reduction * kLn10Over20)) * compMakeup;
      if (reduction > 0.5) {
        ++probe.compressed;
        probe.maxCompDb = std::max(probe.maxCompDb, reduction);
      }
    }

    double s = trim * x;

    // Limiter: instant attack, gain 1 at the knee, approaching the ceiling.
    const double mag = std::abs(s);
    lim = mag > lim ? mag : lim * lRel;
    if (lim > limKnee) {
      ++probe.limited;
      s *= limiterGain(lim);
    }
    peakProbe = std::max(peakProbe, std::abs(s));

    // Soft clip: the output never exceeds 1 in magnitude.
    if (std::abs(s) > 0.95) {
      ++probe.softClips;
      s = softClip(s);
    }

    const auto f = static_cast<float>(s);
    left[i] = f;
    right[i] = f;
    ring[static_cast<std::size_t>(pos) & (ringSize - 1)].store(f, std::memory_order_relaxed);
    ++pos;
    peakOut = std::max(peakOut, std::abs(s));
    sumSqOut += s * s;
  }
  toneMs = tone;
  airLP = lp;
  combPos = at;
  outTrim = trim;
  limEnv = lim;
  compEnv = compLevel;
  probe.peak = peakProbe;
  sampleTime += m;
  ringPos.store(pos, std::memory_order_relaxed);
  if (m > 0) {
    tele.raiseTo(TL::peak, peakOut);
    tele.add(TL::sumSq, sumSqOut);
    tele.add(TL::nSq, m);
  }
}

void Sax::recoverFromNonFinite(int m, float* left, float* right) noexcept {
  // Whatever brought it (a bad value from outside, an overflow), a NaN or an
  // infinity stays in the filters' memories and the envelopes for good.
  // The sub-block is silenced and the output chain starts afresh.
  for (Biquad* f : {&eqLow, &eqMid, &eqMid2, &eqShelf, &noiseBP, &noisePK, &exHP1, &exHP2, &growlHP, &growlNB,
                    &voiceF1, &voiceF2, &airBP1, &airBP2, &raspBP, &hpAtk}) {
    f->clear();
  }
  for (double* v : {&limEnv, &compEnv, &accEnv, &airLP, &atkEnv, &dHold, &raspNow, &growlNow, &edgeNow, &airAmp,
                    &growlPhase, &growlFlutter, &growlVoiceWander, &subPhase, &noiseLoud, &declick}) {
    *v = 0;
  }
  for (double* v : {&outTrim, &voiceJ, &voiceA, &dMain}) {
    if (!std::isfinite(*v)) *v = 1;
  }
  // The tone's level scales the noises even when they are silent (0 x NaN).
  if (!std::isfinite(toneMs) || !std::isfinite(toneRef)) {
    toneMs = 0.04;
    toneRef = 0.2;
  }
  if (!std::isfinite(probe.peak)) probe.peak = 0;
  for (int i = 0; i < combSize; ++i) combBuf[i] = 0;
  const std::int64_t end = ringPos.load(std::memory_order_relaxed);
  for (int i = 0; i < m; ++i) {
    left[i] = 0;
    right[i] = 0;
    ring[static_cast<std::size_t>(end - m + i) & (ringSize - 1)].store(0.0f, std::memory_order_relaxed);
  }
  for (TL slot : {TL::peak, TL::sumSq, TL::nSq}) tele.take(slot);
}

}  // namespace ondrel
