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
#include "engine/dsp/band_design.h"
#include "engine/dsp/biquad.h"
#include "engine/dsp/dsp.h"
#include "engine/dsp/rng.h"
#include "engine/voice/sax_probe.h"
#include "engine/voice/source.h"

namespace ondrel {

struct SaxState {
  static constexpr int kVoices = 6;
  static constexpr int kNoiseVoices = 8;
  static constexpr int kFnInputs = 7;
  static constexpr int kSubBlock = 16;  // samples per control-rate step at most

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
  std::int64_t lastKeyAt = -1000000;

  // ---- Dynamics processors ---------------------------------------------
  double declick = 0;
  double declickK = 0.99;
  double atkGoal = 0;
  double atkRiseK = 0.1;
  double limEnv = 0;
  double limRel = 0.9999;
  bool compOn = false;
  double compEnv = 0;
  double compAtkK = 0.01;
  double compRelK = 0.0001;
  double compThr = -18;
  double compSlope = 0;
  double compMakeup = 1;
  double compRef = 1;
  Biquad raspBP;
  double raspNow = 0;
  double accEnv = 0;
  double accEnvK = 0.007;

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

  // ---- Equalizer, noise shaping, exciter ---------------------------------
  Biquad eqLow, eqMid, eqMid2, eqShelf;
  // The arguments of each equalizer band's last design (frequency, quality,
  // gain): an unchanged band is not designed again.
  std::array<std::array<double, 3>, 4> eqArgs{};
  bool eqDesigned = false;
  std::array<BandTrig, 4> eqTrig{};  // each band's cos and sin, kept while its frequency holds
  Biquad noiseBP, noisePK;
  Biquad exHP1, exHP2;

  // ---- Voice colour and growl --------------------------------------------
  double dMain = 1;
  double growlPhase = 0;
  double growlFlutter = 0;
  double growlVoiceWander = 0;
  double growlNow = 0;
  double edgeNow = 0;
  double subPhase = 0;
  double voiceJ = 1;
  double voiceA = 1;
  double f0Main = 440;           // the main voice's pitch in Hz, worked out only for the growl
  double f0Cents = 0;            // its tuned cents and note at the last sub-block with a main voice
  double f0PlayMidi = 69;
  bool f0Stale = false;          // those have been set since f0Main was worked out
  Biquad growlHP, growlNB, voiceF1, voiceF2;
  int ctl = 0;
  // Control-rate pows whose arguments often hold still between sub-blocks.
  PowMemo powBite, powNoise, powPeriod;
  CurveMemo powBreath, powDyn, powAir;
  RememberedDbToLin airLin, dipLin;
  double noiseLoud = 0;
  double mainLoud = 0;           // the main voice's loudness at sub-block mainLoudAt
  std::int64_t mainLoudAt = -1;
  std::int64_t seenVersion = -1;
  double breathKRise = 0.1;
  double breathKFall = 0.05;
  double outTrim = 0.3;
  double exciteMix = 0;
  double exciteDrive = 22;
  double outTrimTarget = 0.3;
  double trimK = 0.002;
  double tuneCents = 0;
  double dHold = 0;
  double atkEnv = 0;
  double atkDecay = 0.999;
  Biquad hpAtk;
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
  std::array<NoiseVoice, kNoiseVoices> nv{};

  // ---- Output loudness tracking and air noise ------------------------------
  double toneMs = 0.04;
  double toneRef = 0.2;
  double toneK = 0.00001;
  bool toneOn = false;
  std::int64_t phraseStart = 0;
  std::int64_t lastBreathOn = -1000000;
  std::int64_t lastInhaleCue = -1000000;
  double airAmp = 0;
  double airTarget = 0;
  double airNorm = 1;
  double airLP = 0;
  Biquad airBP1, airBP2;
  std::unique_ptr<double[]> combBuf;
  int combPos = 0;
  int combDelay = 200;
  std::uint64_t combMidi = ~std::uint64_t{0};  // the note (its bits) combDelay was worked out for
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
};

}  // namespace ondrel
