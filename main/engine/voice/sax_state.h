#pragma once
// The voice engine's render-thread state, grouped by what it serves: the
// sample voices and the notes they play, the player's input, the control-rate
// values (breath, drift, vibrato, function inputs), the mix, and the stages of
// the output chain (stages/). Only the thread that calls `Sax::render` reads
// or writes it; `Sax` holds it as a private base, so no other code reaches a
// field (tests go through SaxTestAccess).

#include <array>
#include <cstdint>
#include <vector>

#include "engine/bank/bank.h"
#include "engine/dsp/dsp.h"
#include "engine/dsp/rng.h"
#include "engine/voice/function_inputs.h"
#include "engine/voice/layer_weights.h"
#include "engine/voice/sax_probe.h"
#include "engine/voice/source.h"
#include "engine/voice/stages/air_noise.h"
#include "engine/voice/stages/attack_transient.h"
#include "engine/voice/stages/breath_noise.h"
#include "engine/voice/stages/compressor.h"
#include "engine/voice/stages/dynamic_eq.h"
#include "engine/voice/stages/exciter.h"
#include "engine/voice/stages/growl.h"
#include "engine/voice/stages/limiter.h"
#include "engine/voice/stages/noise_clips.h"
#include "engine/voice/stages/output_trim.h"
#include "engine/voice/stages/rasp.h"
#include "engine/voice/stages/sub_block.h"
#include "engine/voice/stages/tone_level.h"
#include "engine/voice/voice_mix.h"

namespace ondrel {

// The player's controller state as last received.
struct PlayerInput {
  double breathTarget = 0;        // breath 0...1; the breath glides toward it
  double bite = 0;
  double bend = 0;                // -1...1
  double overblow = 0;            // channel pressure, when the breath is a controller
  bool legatoSwitch = false;
  bool portaOn = false;
  double portaTime = 0.12;        // seconds
  int velocity = 64;              // of the last note-on
  std::int64_t breathOnAt = -1000000;  // sample time the breath last rose above 0.01
};

// Which note sounds, the changes waiting for their time, the phrase.
struct NoteState {
  int mainNote = -1;              // note number as received
  int pendingNote = -1;           // note waiting for its settle time
  std::int64_t pendingNoteAt = 0;
  std::int64_t pendingRelease = -1;  // sample time of a release deferred by the grace time
  std::int64_t noteStartAt = 0;
  std::int64_t lastReleaseTime = -1000000;
  std::int64_t phraseStart = 0;
  double foldShift = 0;           // octave-fold shift of the phrase, semitones
  bool foldFresh = true;          // the next note chooses its fold shift afresh
  double lastPlayMidi = -1;       // sounding pitch of the last note
  double velocityAverage = 64;    // the player's running average
};

// The breath at control rate: a one-pole glide toward the player's breath.
struct Breath {
  double level = 0;
  double peak = 0;                // recent peak of the player's breath
  double riseK = 0.1;             // share of the way per sample, rising
  double fallK = 0.05;            // and falling
  CurveMemo curve;                // the breath curve (breathGamma)
  CurveMemo dynamicsCurve;        // the dynamics curve (dynGamma)
};

// The slow random wander of the pitch.
struct PitchDrift {
  double value = 0;
  double target = 0;
};

// What every voice's vibrato shares: the bank's recorded set, the depth's
// glide steps, the bite curve.
struct VibratoShared {
  // The depth's step toward a deeper and toward a shallower target over dt,
  // for the attack and release times (their bit patterns) they were worked
  // out for.
  struct Glide {
    double dt = -1;
    std::uint64_t attackMs = 0, releaseMs = 0;
    double deeper = 0, shallower = 0;
  } glide;
  const std::vector<VibTraj>* set = nullptr;  // never null after construction
  // The bank's set for each listed vibStyle choice (null when it has none).
  std::vector<const std::vector<VibTraj>*> choiceSets;
  PowMemo biteCurve;
};

// Each bank note's recorded levels, raw and evened out across neighbours.
struct LevelTable {
  std::vector<std::array<double, kLayers>> raw;     // levelDb of pp, mf, ff
  std::vector<std::array<double, kLayers>> smooth;
};

// What the output chain hears of the main voice at this sub-block.
struct HeardValues {
  double dynamics = 1;            // 0...2; frozen in an end taper
  double heldDynamics = 0;        // the dynamics' recent peak, for an end taper
  double loudness = 0;            // the main voice's loudness; 0 in an end taper
  double voiceLoudness = 0;       // its loudness as the voice update worked it out
  std::int64_t voiceLoudnessAt = -1;  // at this sub-block
};

// The control-rate decays and steps over the last sub-block length dt,
// worked out again only when the length changes.
struct SubBlockSteps {
  int m = -1;             // samples in that sub-block
  double dt = -1;         // m / sr
  double breathPeak = 0;  // exp(-dt / 0.15)
  double noteBreath = 0;  // exp(-dt / 1.2)
  double accent = 0;      // exp(-dt / 0.09)
  double hold = 0;        // min(dt / 0.04, 1)
  double driftStep = 0;   // min(0.8 dt, 1)
  double rateJitterChance = 0;   // 1 - 10 dt
  double depthJitterChance = 0;  // 1 - dt / 0.15
  double rateJitterStep = 0;     // min(dt / 0.05, 1)
  double depthJitterStep = 0;    // min(dt / 0.08, 1)
};

struct SaxState {
  static constexpr int kVoices = kSampleVoices;
  static constexpr int kNoiseVoices = NoiseClips::kVoices;
  static constexpr int kFnInputs = FunctionInputs::kCount;
  static constexpr int kSubBlock = kMaxSubBlock;  // samples per control-rate step at most

  std::int64_t sampleTime = 0;    // frames rendered so far
  std::int64_t seenVersion = -1;  // the settings version the derived values are from
  SaxProbe probe;
  Rng rng;                        // every random draw, in a fixed order
  SubBlockSteps decays;
  double tuneCents = 0;           // tuneA4 against 440 Hz

  // ---- Voices and notes ----------------------------------------------------
  std::array<Source, kVoices> src{};
  int main = -1;                  // slot of the most recent note; -1 before the first
  std::vector<int> held;          // held notes, oldest first
  NoteState notes;
  PlayerInput input;
  FunctionInputs fn;

  // ---- Control rate ----------------------------------------------------------
  Breath breath;
  PitchDrift drift;
  VibratoShared vibrato;
  LevelTable levels;
  HeardValues heard;

  // ---- The mix and the output chain's stages, in the order of the sound ---
  VoiceMix mix;
  Growl growl;
  AttackTransient attackTransient;
  Exciter exciter;
  BreathNoise breathNoise;
  Rasp rasp;
  DynamicEq equalizer;
  NoiseClips noiseClips;
  AirNoise air;
  ToneLevel toneLevel;
  OutputTrim trim;
  Compressor compressor;
  Limiter limiter;
};

}  // namespace ondrel
