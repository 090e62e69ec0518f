#pragma once
// The plain record of one sample voice (`Source`). The engine keeps six in a
// fixed array and changes them in place; a default record is a free slot.

#include "engine/dsp/portable_math.h"

namespace ondrel {

// One of the six sample voices.
struct Source {
  bool active = false;
  bool released = false;     // let go or replaced: fading or tapering
  int noteIdx = 0;           // index into Bank::notes
  double playMidi = 60;      // sounding pitch before the body shift
  double pos = 0;            // read position in the loop
  bool inAttack = false;     // still reading (and crossfading out of) the attack
  int attackLayer = 1;       // 0 pp, 1 mf, 2 ff
  double attackPos = 0;
  double gain = 0;           // moves linearly toward gainTarget by gainStep per sample
  double gainTarget = 0;
  double gainStep = 0;
  double age = 0;            // seconds since the note began
  double vibPhase = 0;
  double vibRate = 4.4;      // Hz
  double scoop = 0;          // cents, rising toward 0
  double scoopStep = 0;      // cents per sample
  double rate = 1;           // bank samples per output sample
  double loud = 0;
  double loudTarget = 0;
  double cents = 0;          // total pitch offset
  double depth = 0;          // vibrato depth, cents peak to peak
  double glide = 0;          // cents, moving toward 0
  double glideStep = 0;      // cents per sample
  double accent = 1;
  int traj = 0;              // index into the engine's vibrato set
  double trajPos = 0;
  double depthSm = 0;
  double noteBreath = 0;     // recent breath peak of the note
  double loudHold = 0;       // loudness kept for a later end taper
  bool tail = false;         // in the end taper
  double tailEnv = 1;
  double tailRate = 10;      // per second
  double tailLoud = 0;
  double tailD = 1;          // dynamics frozen when the taper began
  double tailDepth = 0;
  double fallT = -1;         // progress of a fall; negative: none
  double jitV = 0;           // vibrato rate jitter
  double jitVT = 0;
  double jitD = 0;           // vibrato depth jitter
  double jitDT = 0;
  double lastOut = 0;        // last output sample, for the declick of a steal
  bool equalPower = false;   // gain heard through sin(gain * pi / 2)

  // A gain as heard. The ends of a fade are exact (sin 0 = 0, sin pi/2 = 1)
  // and need no sine.
  static double shaped(bool equalPower, double gain) noexcept {
    if (!equalPower || gain == 0 || gain == 1) return gain;
    return portableSin(gain * 3.14159265358979323846 / 2);
  }
  double shapedGain() const noexcept { return shaped(equalPower, gain); }
};

}  // namespace ondrel
