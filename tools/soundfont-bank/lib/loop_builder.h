#pragma once
// Seamless loops of a whole number of cycles, and attacks whose tail is
// that very loop, so the voice's crossfade from attack to loop joins two
// identical signals and cannot be heard.

#include <cstddef>
#include <span>
#include <vector>

namespace ondrel::sfbank {

// Where the attack and the loop come from in a (resampled) recording s.
struct LoopPlan {
  std::size_t attackStart = 0;  // first sample of the attack
  std::size_t loopStart = 0;    // a: first sample of the loop
  std::size_t loopLen = 0;      // N: a whole number of the tone's cycles
  std::size_t crossfade = 0;    // X: the loop's last X samples fade into s[a - X, a)
  std::size_t attackTail = 0;   // T: the attack ends at a + T, carrying loop[0, T)
};

struct AttackAndLoop {
  std::vector<float> attack;
  std::vector<float> loop;
};

// loop[j] = s[a + j] for j < N - X; over the last X samples it fades (raised
// cosine) into s[a + j - N], the stretch of the recording that leads into
// s[a], so the loop's end runs into its start as the recording did.
// attack = s[attackStart, a + T), whose last T samples equal loop[0, T).
// Throws std::invalid_argument when the plan does not fit s.
AttackAndLoop buildAttackAndLoop(std::span<const float> s, const LoopPlan& plan);

// The loop made from `steady` (the loop's stretch with its cycles evened, as
// steadyCycles gives it: `crossfade` samples of what leads into the loop,
// then `loopLen` samples of the loop's own stretch): the loop's last
// `crossfade` samples fade into steady[0, crossfade), as the recording ran
// into the loop's start.
std::vector<float> joinSteadyLoop(std::span<const float> steady, std::size_t loopLen, std::size_t crossfade);

// How an attack lands in its loop: the first `keep` samples from the attack's
// start stay as recorded (the onset is the character of a note), the
// recording then crossfades over `fade` samples into the loop at the
// recording's level, and the level eases to the loop's own over `settle`.
struct Landing {
  std::size_t keep = 0;
  std::size_t fade = 0;
  std::size_t settle = 0;
};

// The attack of s from attackStart, landing in `loop` (whole cycles of
// `period` samples): the recording's scoop and vibrato stop at keep + fade,
// where the tone is the loop's, at its pitch and with its spectrum. The loop
// is entered at the cycle and sample where it best matches the recording, so
// the crossfade joins two tones in phase, and the attack ends with
// loop[0, tail) exactly, as the voice's crossfade into the loop expects.
// Throws std::invalid_argument when the recording ends too soon.
std::vector<float> landAttack(std::span<const float> s, std::size_t attackStart, std::span<const float> loop,
                              double period, const Landing& how, std::size_t tail);

// Applies a centred odd-length FIR (zero phase, half-length M) to the signal
// "attack, then the loop forever". The filtered loop is the periodic steady
// state; the filtered attack's samples from attackLen - T + M on equal it,
// and are set to exactly those values. Needs M < T and M ≤ N.
AttackAndLoop filterAttackAndLoop(const AttackAndLoop& in, std::size_t attackTail, std::span<const float> fir);

// Index of the first sample from which a forward window of `window` samples
// reaches `level` (RMS), or nothing.
std::ptrdiff_t firstReach(std::span<const float> x, std::size_t window, double level);

// The offsets in the attack at which its level first reaches
// loopRms·10^(dB/20) for dB = -30, -27, … -3 (stopping at the first level it
// never reaches), each moved back to the zero crossing just before it, and
// never past `limit` (the start of the crossfade into the loop).
std::vector<int> attackCrossings(std::span<const float> attack, double loopRms, double sampleRate, std::size_t limit);

}  // namespace ondrel::sfbank
