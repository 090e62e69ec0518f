#pragma once
// The voice engine's render-thread state: voices, notes, the player's
// controller state, filters, dynamics processors, statistics. Only the thread
// that calls `Sax::render` reads or writes it; `Sax` holds it as a private
// base, so no other code reaches a field (tests go through SaxTestAccess).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/bank/bank.h"
#include "engine/dsp/biquad.h"
#include "engine/dsp/dsp.h"
#include "engine/dsp/rng.h"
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

namespace ondrel {

struct SaxState {
  static constexpr int kVoices = 6;
  static constexpr int kNoiseVoices = NoiseClips::kVoices;
  static constexpr int kFnInputs = 7;
  static constexpr int kSubBlock = kMaxSubBlock;  // samples per control-rate step at most

  std::int64_t sampleTime = 0;   // frames rendered so far
  SaxProbe probe;

  // ---- Voices and notes ------------------------------------------------
  std::array<Source, kVoices> src{};
  // Each active voice's loudness over the sub-block, worked out by the voice
  // update for the mix.
  std::array<std::array<double, kSubBlock>, kVoices> loudRamp{};
  int activeVoices = 0;          // active voices at the last voice update
  int main = -1;                 // slot of the most recent note; -1 before the first
  int mainNote = -1;             // note number as received
  int pendingNote = -1;          // note waiting for its settle time
  std::int64_t pendingNoteAt = 0;
  std::int64_t noteStartAt = 0;
  double dipDb = 0;
  double foldShift = 0;          // octave-fold shift of the phrase, semitones
  bool foldFresh = true;         // the next note chooses its fold shift afresh

  // ---- Mix ----------------------------------------------------------------
  double declick = 0;
  double declickK = 0.99;

  // ---- Controller state ------------------------------------------------
  std::vector<int> held;         // held notes, oldest first
  double breath = 0;
  double breathTarget = 0;
  double bite = 0;
  double bend = 0;
  bool legatoSwitch = false;
  std::int64_t lastReleaseTime = -1000000;
  double drift = 0;
  double driftTarget = 0;
  int dipLeft = 0;
  int dipLen = 1;
  Rng rng;
  // The control-rate decays and steps over the last sub-block length dt,
  // worked out again only when the length changes.
  struct Decays {
    int m = -1;             // samples in that sub-block
    double dt = -1;         // m / sr
    double breathPeak = 0;  // exp(-dt / 0.15)
    double noteBreath = 0;  // exp(-dt / 1.2)
    double accent = 0;      // exp(-dt / 0.09)
    double hold = 0;        // min(dt / 0.04, 1)
    double driftStep = 0;   // min(0.8 dt, 1)
    double jitVChance = 0;  // 1 - 10 dt
    double jitDChance = 0;  // 1 - dt / 0.15
    double jitVStep = 0;    // min(dt / 0.05, 1)
    double jitDStep = 0;    // min(dt / 0.08, 1)
  } decays;
  // The vibrato depth's step toward a deeper and toward a shallower target
  // over dt, for the attack and release times (their bit patterns) they
  // were worked out for.
  struct VibGlide {
    double dt = -1;
    std::uint64_t attackMs = 0, releaseMs = 0;
    double deeper = 0, shallower = 0;
  } vibGlide;

  // ---- Main voice values ----------------------------------------------------
  double dMain = 1;
  // Control-rate pows whose arguments often hold still between sub-blocks.
  PowMemo powBite;
  CurveMemo powBreath, powDyn;
  RememberedDbToLin dipLin;
  double noiseLoud = 0;
  double mainLoud = 0;           // the main voice's loudness at sub-block mainLoudAt
  std::int64_t mainLoudAt = -1;
  std::int64_t seenVersion = -1;
  double breathKRise = 0.1;
  double breathKFall = 0.05;
  double tuneCents = 0;
  double dHold = 0;
  const std::vector<VibTraj>* vibSet = nullptr;  // never null after construction
  // The bank's set for each listed vibStyle choice (null when it has none).
  std::vector<const std::vector<VibTraj>*> vibChoiceSets;

  // ---- Function inputs -------------------------------------------------
  std::array<int, kFnInputs> fnCC{80, 81, 82, 110, 111, 128, -1};
  std::array<int, kFnInputs> fnAct{};
  std::array<double, kFnInputs> fnVal{};
  bool fnProgram = true;
  int lastProgram = -1;
  int fnSemis = 0;
  // The function inputs' combined state, kept while no input, action or
  // threshold changes.
  bool fnStale = true;
  std::uint64_t fnThrBits = 0;
  int fnWantSemis = 0;
  int fnFlags = 0;
  double fnGrowlNow = 0;
  double fnVibNow = 0;

  // ---- Phrase ---------------------------------------------------------------
  std::int64_t phraseStart = 0;
  std::int64_t lastBreathOn = -1000000;
  std::int64_t pendingRelease = -1;
  double breathPeak = 0;
  double overblow = 0;
  double velAvg = 64;
  int lastVel = 64;
  bool portaOn = false;
  double portaTime = 0.12;
  double lastPlayMidi = -1;
  std::vector<std::array<double, 3>> rawLevels;     // per bank note, levelDb of pp, mf, ff
  std::vector<std::array<double, 3>> smoothLevels;  // the same, smoothed across neighbours

  // ---- The output chain's stages, in the order of the sound (stages/) -------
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
