#pragma once
// Air noise: the air through the reed before the tone speaks, fading out as
// the tone does. White noise (drawn only while the air is audible) through
// two bands, then a comb one period of the last note long, which gives the
// air a faint pitch of the instrument's bore.
// Render thread; `design` runs in the engine's constructor (it allocates).

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>

#include "engine/dsp/biquad.h"
#include "engine/dsp/dsp.h"
#include "engine/dsp/rng.h"
#include "engine/rt/realtime.h"
#include "engine/voice/stages/sub_block.h"

namespace ondrel {

struct AirNoise {
  static constexpr int kCombSize = 4096;  // longest period the comb holds, samples
  static constexpr double kAudible = 1e-5;

  // The air of one sub-block: each sample's level, and the draws of the
  // samples where it is audible, in order.
  struct Draws {
    double level[kMaxSubBlock];
    double noise[kMaxSubBlock];
    int count = 0;
  };

  double level = 0;           // glides toward target by 0.3 % a sample
  double target = 0;
  double norm = 1;            // brings the two bands to unit RMS
  Biquad band1, band2;
  std::unique_ptr<double[]> comb;  // kCombSize samples, a ring
  int combAt = 0;             // where the next sample goes
  int combDelay = 200;        // samples: one period of the last note
  std::uint64_t combNoteBits = ~std::uint64_t{0};  // the note combDelay was worked out for
  double combLowPass = 0;     // the comb's feedback low-pass
  CurveMemo breathCurve;      // the breath's share of the threshold, to the power 1.2
  RememberedDbToLin levelOfDb;
  PowMemo periodPow;

  // Allocates the comb; designs the bands and measures their norm.
  void design(double sr);

  // Control rate: the level the air glides toward, from the airDb setting
  // and the player's breath against the thresholds; none in an end taper.
  void update(double airDb, double breath, double breathThreshold, double speakThreshold, double breathLevel,
              bool tapering) noexcept {
    if (airDb <= -80) {
      target = 0;
    } else if (breath > breathThreshold * 0.5 && !tapering) {
      const double thr = std::max(breathThreshold, speakThreshold);
      const double x = std::min(breath / std::max(thr, 0.02), 1.0);
      const double y = clamp(breathLevel / 0.05, 0, 1);
      target = (1 - smoothstep(y)) * breathCurve(x, 1.2) * levelOfDb(airDb);
    } else {
      target = 0;
    }
  }

  // Control rate: the comb follows the last note played (its delay changes
  // with a note).
  void followNote(double playMidi, double sr) noexcept {
    if (playMidi > 0 && std::bit_cast<std::uint64_t>(playMidi) != combNoteBits) {
      combNoteBits = std::bit_cast<std::uint64_t>(playMidi);
      const double period = sr / (440 * periodPow(2.0, (playMidi - 69) / 12));
      combDelay = static_cast<int>(clamp(period, 8, kCombSize - 1));
    }
  }

  // True when a glide step leaves the level as it is: it then stays so for
  // the whole sub-block.
  bool levelHolds() const noexcept {
    return std::bit_cast<std::uint64_t>(level + (target - level) * 0.003) == std::bit_cast<std::uint64_t>(level);
  }

  bool inaudible() const noexcept { return !(level > kAudible); }

  // Sample i's level, and its draw while the air is audible.
  [[gnu::always_inline]] void draw(int i, bool holds, Rng& rng, Draws& d) noexcept ONDREL_NONBLOCKING {
    if (!holds) level += (target - level) * 0.003;
    d.level[i] = level;
    if (level > kAudible) d.noise[d.count++] = rng.next();
  }

  // The draws through the two bands, side by side in one vector: half the
  // instructions of two passes.
  void filter(const Draws& d, double* out1, double* out2) noexcept ONDREL_NONBLOCKING {
    processParallel(band1, band2, d.noise, out1, out2, d.count);
  }

  // The comb's running values over one sub-block, in locals which no store
  // into the comb can touch; `finish` hands them back.
  struct Pass {
    double* line;
    int at;
    int delay;
    double lowPass;
    double norm;
    const double* band1;
    const double* band2;
    int next = 0;

    // The air of the next audible sample at level: the bands' next output
    // through the comb.
    double step(double atLevel) noexcept ONDREL_NONBLOCKING {
      const double a1 = band1[next];
      const double a2 = band2[next];
      ++next;
      const double d = line[(at - delay) & (kCombSize - 1)];
      lowPass += (d - lowPass) * 0.45;
      const double c = 0.55 * lowPass + a1 + 0.6 * a2;
      line[at] = c;
      at = (at + 1) & (kCombSize - 1);
      return c * norm * atLevel;
    }
  };
  Pass pass(const double* filtered1, const double* filtered2) noexcept {
    return Pass{comb.get(), combAt, combDelay, combLowPass, norm, filtered1, filtered2};
  }
  void finish(const Pass& p) noexcept {
    combAt = p.at;
    combLowPass = p.lowPass;
  }

  // After a non-finite sample.
  void clear() noexcept;
};

}  // namespace ondrel
