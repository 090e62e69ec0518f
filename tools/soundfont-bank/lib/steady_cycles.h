#pragma once
// Steadies the pitch of a loop's stretch of recording. A player's sustained
// tone wanders by some cents within a fraction of a second; looped as it is,
// that wander would repeat at the loop's rate as a warble. Here every cycle
// of the stretch is found and the stretch is time-warped so that each of its
// k cycles lasts exactly loopLen / k samples. The waveform, its level and
// its noise stay the recording's; only the timing of the cycles is evened.

#include <cstddef>
#include <span>
#include <vector>

namespace ondrel::sfbank {

// Start positions (fractional samples) of the cycles of s around `start`:
// `before` cycles before it, then `after` cycles from it, each found by
// matching its neighbour's shape. Element `before` is `start` itself.
std::vector<double> cycleMarks(std::span<const float> s, double start, double period, int before, int after);

// The tone of s from before loopStart up to the end of its `cycles`-th cycle
// from loopStart (near loopStart + loopLen), warped so that each of those
// cycles lasts exactly loopLen / cycles samples: element preroll + j is loop
// position j, for j in [-preroll, loopLen). Needs about a period of recording
// past loopStart + loopLen and a few periods more than the preroll before
// loopStart.
std::vector<float> steadyCycles(std::span<const float> s, std::size_t loopStart, std::size_t loopLen, int cycles,
                                std::size_t preroll);

// Evens out the slow level changes of a steadied stretch (as steadyCycles
// gives it, loop position 0 at index `preroll`): its level, measured cycle by
// cycle and smoothed over about `smoothSeconds`, is brought to the level at
// the loop's start, where the attack runs into it. Faster flutter of the
// tone stays. Gains are held within ±maxDb.
void levelCycles(std::vector<float>& steady, std::size_t preroll, double period, double sampleRate,
                 double smoothSeconds = 0.04, double maxDb = 9.0);

// s read along a time warp: output position pos[i] reads s at marks[i] (both
// rising), a monotone cubic between them (and its end pieces beyond);
// element j is output position first + j.
std::vector<float> warpAlong(std::span<const float> s, std::span<const double> pos, std::span<const double> marks,
                             double first, std::size_t count);

// Band-limited value of s at a fractional position (windowed sinc, 32 taps;
// samples outside s count as 0).
double sincAt(std::span<const float> s, double pos);

}  // namespace ondrel::sfbank
