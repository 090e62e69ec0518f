#pragma once
// Designs of the voice's equalizer bands that keep the cosine and sine of each
// band's frequency: the bands are re-designed many times a second as the
// dynamics move their gains, while their frequencies hold still. Each design
// is Biquad's own cookbook arithmetic, with the gain's
// 10^(dB/40) from the portable exponential (the same bits on every machine).
// Render thread; pure, no allocation.

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/dsp/biquad.h"
#include "engine/dsp/portable_math.h"
#include "engine/rt/realtime.h"

namespace ondrel {

// cos and sin of a band's normalized frequency, worked out again only when
// the frequency or the sample rate changes (compared bit for bit).
struct BandTrig {
  std::uint64_t fBits = ~std::uint64_t{0};  // a NaN: nothing worked out yet
  std::uint64_t srBits = ~std::uint64_t{0};
  double cw = 1;
  double sw = 0;

  void at(double f, double sr) noexcept ONDREL_NONBLOCKING {
    const auto fb = std::bit_cast<std::uint64_t>(f);
    const auto sb = std::bit_cast<std::uint64_t>(sr);
    if (fb == fBits && sb == srBits) return;
    fBits = fb;
    srBits = sb;
    const double w = f * 6.283185307179586 / sr;
    cw = std::cos(w);
    sw = std::sin(w);
  }
};

// 10^(gainDb / 40), the amplitude of a cookbook design.
inline double designAmplitude(double gainDb) noexcept ONDREL_NONBLOCKING {
  constexpr double kLn10Over40 = 0.057564627324851142100;
  return portableExp(gainDb * kLn10Over40);
}

// Biquad::peak(f, q, gainDb, sr) with the band's trigonometry kept in t.
inline void designPeak(Biquad& bq, BandTrig& t, double f, double q, double gainDb, double sr) noexcept
    ONDREL_NONBLOCKING {
  t.at(f, sr);
  bq.peakFrom(t.cw, t.sw, designAmplitude(gainDb), q);
}

// Biquad::highShelf(f, gainDb, sr) the same way.
inline void designHighShelf(Biquad& bq, BandTrig& t, double f, double gainDb, double sr) noexcept
    ONDREL_NONBLOCKING {
  t.at(f, sr);
  bq.highShelfFrom(t.cw, t.sw, designAmplitude(gainDb));
}

}  // namespace ondrel
