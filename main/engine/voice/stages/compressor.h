#pragma once
// The compressor: a peak envelope of the voice against a threshold with a
// 6 dB soft knee, reduction by the ratio, then make-up gain. Off at ratio 1.
// Render thread.

#include <algorithm>
#include <cmath>

#include "engine/dsp/dsp.h"
#include "engine/dsp/portable_math.h"
#include "engine/rt/realtime.h"
#include "engine/voice/sax_probe.h"

namespace ondrel {

struct Compressor {
  static constexpr double kLn10Over20 = 0.11512925464970228420;  // ln(10) / 20

  // The settings, as the compressor reads them.
  struct Settings {
    double ratio = 1;
    double attackMs = 10;
    double releaseMs = 100;
    double thresholdDb = -18;
    double makeupDb = 0;
    double outTrimDb = 0;     // the level the threshold refers to
  };

  bool on = false;
  double envelope = 0;
  double attackK = 0.01;      // share of the way per sample, rising
  double releaseK = 0.0001;   // and falling
  double thresholdDb = -18;
  double slope = 0;           // dB of reduction per dB over the threshold
  double makeup = 1;
  double inputGain = 1;       // brings the voice to the trim's reference level

  void set(const Settings& s, double sr) noexcept {
    on = s.ratio > 1.01;
    attackK = s.attackMs < 0.05 ? 1.0 : 1 - std::exp(-1 / (s.attackMs / 1000 * sr));
    releaseK = 1 - std::exp(-1 / (std::max(s.releaseMs, 20.0) / 1000 * sr));
    thresholdDb = s.thresholdDb;
    slope = 1 - 1 / std::max(s.ratio, 1.0);
    makeup = dbToLin(s.makeupDb);
    inputGain = dbToLin(s.outTrimDb);
  }

  // Below the knee's lower edge the gain is 1: an envelope under this is
  // known to be there without a logarithm, with a margin far wider than
  // log10's rounding.
  double quietBelow() const noexcept {
    return on ? portableExp((thresholdDb - 3) * kLn10Over20) * (1 - 1e-9) : 0;
  }

  // One sample, x in and out; the probe counts reductions over 0.5 dB.
  double apply(double x, double quiet, SaxProbe& probe) noexcept ONDREL_NONBLOCKING {
    const double level = std::abs(x) * inputGain;
    envelope += (level - envelope) * (level > envelope ? attackK : releaseK);
    const double envFloor = std::max(envelope, 1e-9);
    double reduction = 0;
    if (!(envFloor < quiet)) {
      const double over = 20 * std::log10(envFloor) - thresholdDb;
      if (over >= 3) {
        reduction = over * slope;
      } else if (over > -3) {
        reduction = slope * (over + 3) * (over + 3) / 12;  // 6 dB soft knee
      }
    }
    // 10^(-reduction / 20); no reduction leaves the gain at exactly 1.
    x *= (reduction == 0 ? 1.0 : portableExp(-reduction * kLn10Over20)) * makeup;
    if (reduction > 0.5) {
      ++probe.compressed;
      probe.maxCompDb = std::max(probe.maxCompDb, reduction);
    }
    return x;
  }

  // After a non-finite sample.
  void clear() noexcept { envelope = 0; }
};

}  // namespace ondrel
