#pragma once
// Holds each harmonic of a loop steady. A recording's vibrato, once its
// pitch is evened out of the loop, still leaves each harmonic waxing and
// waning and its phase swaying against the fundamental's, harmonic by
// harmonic, so single harmonics swell and smear where the total holds still.
// Here the loop (a ring of whole cycles) is split into bands one harmonic
// wide; each band's harmonic is followed around the ring and held at its mean
// strength and its mean phase, the noise of the band riding along. The ring
// stays seamless and its harmonics stay where they were on average, so
// anything made from the same recording stays aligned. Offline work of the
// converter.

#include <vector>

namespace ondrel::sfbank {

struct HarmonicHold {
  double followMs = 6;     // how closely a harmonic is followed (at least three cycles)
  double maxDb = 6;        // gains stay within ±maxDb
  double topHz = 12000;    // harmonics above are left alone
  double floorDb = 60;     // as are those this far below the strongest
};

// `cycles`: whole cycles in the ring.
void steadyHarmonics(std::vector<float>& ring, int cycles, double sampleRate, const HarmonicHold& how = {});

}  // namespace ondrel::sfbank
