#pragma once
// Brings a recorded attack onto its note's pitch. A player's first cycles
// scoop up to the note (now and then they crack past it); the bank keeps that
// onset, then eases the pitch onto the note's over some tens of milliseconds,
// cycle by cycle, by time-warping the recording. The tone so reaches its loop
// already at the loop's pitch, and the landing cannot be heard as a chirp.
// Offline work of the converter.

#include <cstddef>
#include <span>
#include <vector>

namespace ondrel::sfbank {

// How the attack's pitch is led onto the note's (times after the onset).
struct PitchEase {
  double easeFromMs = 20;  // the recorded pitch is kept up to here ...
  double easeToMs = 105;   // ... and is the note's from here, blended over a raised cosine
  // From `slewFromMs` the pitch moves at most `maxCentsPerMs`.
  double slewFromMs = 30;
  double maxCentsPerMs = 0.6;
  // The pitch may stray from the note's by at most a funnel that closes at
  // `easeToMs`: `funnelCentsPerMs` per millisecond still to go, and
  // `earlyCentsPerMs` more per millisecond before `slewFromMs`, so a crack far
  // off the note is brought near it while the onset is still speaking.
  double funnelCentsPerMs = 0.5;
  double earlyCentsPerMs = 10;
  // From `crackFromMs`, four cycles among which two are more than
  // `crackCents` off the note, or three more than `crackStepCents` off the
  // cycle before, are a crack.
  double crackFromMs = 25;
  double crackCents = 150;
  double crackStepCents = 80;
};

// The eased pitch of each cycle (cents from the note's), given each cycle's
// time (ms after the onset, rising) and its recorded pitch.
std::vector<double> easedCents(std::span<const double> timesMs, std::span<const double> cents, const PitchEase& how);

// An attack up to where it lands in its loop.
struct EasedAttack {
  std::vector<float> samples;  // keep + fade samples from the attack's start
  std::size_t keep = 0;        // where the crossfade into the loop begins
  std::size_t fade = 0;        // and how long it lasts
};

// The attack of s from `start`, its pitch eased onto the note's: `period` is
// the note's cycle in samples and `onset` where the recording begins to
// speak. It lands in its loop after `keep` samples, crossfading over `fade`,
// or, where the recording cracks (leaves the note's pitch too far or too
// suddenly to be followed), as the crack begins, its pitch then eased onto
// the note's by the time the crossfade begins. Up to where the ease begins
// the samples are the recording's own. Throws std::invalid_argument when s
// holds too little around the attack to follow its cycles.
EasedAttack easeAttackPitch(std::span<const float> s, std::size_t onset, std::size_t start, std::size_t keep,
                            std::size_t fade, double period, double sampleRate, const PitchEase& how);

}  // namespace ondrel::sfbank
