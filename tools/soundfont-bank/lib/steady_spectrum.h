#pragma once
// Evens out how a loop's tone changes from cycle to cycle. A player's
// vibrato leaves its pulse in a recording's level and in the strength of its
// harmonics even once its pitch has been steadied; looped, that pulse repeats
// as tremolo. The loop (a ring) is cut into overlapping windows of several
// cycles, and in each window every band about one harmonic wide is scaled to
// the loop's average power in that band, phases kept. The noise between the
// harmonics is scaled with them, not replaced, so the tone keeps its breath
// and its cycle-to-cycle life; the ring stays seamless and, phases being
// kept, aligned with anything made from the same recording.

#include <cstddef>
#include <vector>

namespace ondrel::sfbank {

// `period`: the loop's cycle length in samples (the loop holds whole cycles).
// Each pass measures and corrects once; gains stay within ±maxDb. Windows
// hold at least four cycles and `minWindow` samples; each band reaches
// `bandHarmonics` harmonic spacings either side of its centre.
void steadySpectrum(std::vector<float>& loop, double period, int passes = 3, double maxDb = 12.0,
                    double bandHarmonics = 2.0, std::size_t minWindow = 256);

}  // namespace ondrel::sfbank
