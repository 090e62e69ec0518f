#pragma once
// The plain record of one sample voice (`Source`), with its vibrato and its
// end taper. The engine keeps six in a fixed array and changes them in place;
// a default record is a free slot.

#include "engine/dsp/portable_math.h"

namespace ondrel {

inline constexpr int kSampleVoices = 6;

// A voice's vibrato: its depth, the recorded trajectory it follows (or the
// sine's phase when the bank has none) and the slow jitter that humanizes it.
struct VoiceVibrato {
  double depth = 0;             // cents peak to peak at this sub-block
  double smoothDepth = 0;       // the depth gliding toward its target
  double rate = 4.4;            // Hz
  double phase = 0;             // the sine's, radians
  int traj = 0;                 // index into the engine's vibrato set
  double trajPos = 0;           // position in it, in its hops
  double rateJitter = 0;        // slow jitter of the rate
  double rateJitterTarget = 0;  // the value it moves toward
  double depthJitter = 0;       // and of the depth
  double depthJitterTarget = 0;
};

// A voice's end taper: the note dies away as the breath stops.
struct EndTaper {
  bool on = false;
  double env = 1;               // falls toward 0
  double rate = 10;             // per second
  double loud = 0;              // loudness when the taper began
  double dynamics = 1;          // dynamics frozen when the taper began
  double depth = 0;             // vibrato depth when the taper began
};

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
  double scoop = 0;          // cents, rising toward 0
  double scoopStep = 0;      // cents per sample
  double rate = 1;           // bank samples per output sample
  double loud = 0;
  double loudTarget = 0;
  double cents = 0;          // total pitch offset
  double glide = 0;          // cents, moving toward 0
  double glideStep = 0;      // cents per sample
  double accent = 1;
  double noteBreath = 0;     // recent breath peak of the note
  double loudHold = 0;       // loudness kept for a later end taper
  double fallT = -1;         // progress of a fall; negative: none
  double lastOut = 0;        // last output sample, for the declick of a steal
  bool equalPower = false;   // gain heard through sin(gain * pi / 2)
  VoiceVibrato vib;
  EndTaper taper;

  // A gain as heard. The ends of a fade are exact (sin 0 = 0, sin pi/2 = 1)
  // and need no sine.
  static double shaped(bool equalPower, double gain) noexcept {
    if (!equalPower || gain == 0 || gain == 1) return gain;
    return portableSin(gain * 3.14159265358979323846 / 2);
  }
  double shapedGain() const noexcept { return shaped(equalPower, gain); }
};

}  // namespace ondrel
