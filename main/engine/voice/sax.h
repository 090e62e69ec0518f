#pragma once
// The saxophone voice engine: one object per playing sound, made for one bank
// and one settings store at one sample rate. Six sample voices, the player's
// controller state, the control-rate values, the output chain's stages
// (stages/: growl to limiter, eight noise-clip voices among them), one
// random generator, statistics, telemetry and a scope ring of the last
// output samples.
//
// Threads: the constructor and `reseed` run on the creating thread before the
// engine is handed over; everything else runs on the thread that calls
// `render` (the device callback, or the one thread of an offline render). Only
// `events`, `tele` and the scope ring are touched by other threads; the
// render-thread state (sax_state.h) is a private base that nothing outside
// the voice reaches (tests go through SaxTestAccess).
//
// The code is split by job:
//   sax_construct.cpp  construction (control thread)
//   sax_derived.cpp    settings-derived coefficients, note set-up
//   sax_notes.cpp      attacks, slurs, releases, voice stealing
//   sax_noise.cpp      the cues of key/inhale noise clips, function inputs
//   sax_breath.cpp     breath to loudness: the breath as received, its glide
//                      and curve, the dynamics, a sample voice's loudness
//   sax_live_state.cpp the player's state as events for a replacing engine
//   sax_render.cpp     the render loop: sub-blocks, event intake and dispatch
//   sax_control.cpp    control rate: pitch drift, per-voice update,
//                      the main voice's values and the stages' updates
//   sax_vibrato.cpp    vibrato
//   sax_playback.cpp   sample playback and voice mixing (per sample)
//   sax_output.cpp     the output chain: its stages (stages/) in order
// and beside them function_inputs (what the inputs ask for together) and
// voice_mix (the mix's loudness ramps, declick and legato dip).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/bank/bank.h"
#include "engine/dsp/biquad.h"
#include "engine/events/event.h"
#include "engine/events/event_queue.h"
#include "engine/rt/realtime.h"
#include "engine/voice/live_state.h"
#include "engine/voice/sax_state.h"
#include "engine/voice/source.h"
#include "engine/voice/telemetry.h"
#include "settings/config.h"
#include "settings/options.h"
#include "settings/params.h"

namespace ondrel {

class Sax : private SaxState {
 public:
  using NoiseVoice = ondrel::NoiseVoice;

  static constexpr int ringSize = 8192;

  using SaxState::kVoices;
  using SaxState::kNoiseVoices;
  using SaxState::kFnInputs;
  using SaxState::kSubBlock;
  // Read rates are kept within this bound whatever the pitch arithmetic gives:
  // six octaves above the recording is far past any musical use.
  static constexpr double kMaxRate = 64.0;

  // Throws std::invalid_argument for a missing bank or store or a sample rate
  // that is not a positive finite number.
  Sax(std::shared_ptr<const Bank> bank, std::shared_ptr<const Config> cfg, double sampleRate,
      int queueCapacity = 8192);
  Sax(const Sax&) = delete;
  Sax& operator=(const Sax&) = delete;

  // Fills n frames into both buffers (the same mono sample left and right).
  void render(int n, float* left, float* right) ONDREL_NONBLOCKING;

  // The controller state as events at time 0 (render thread, during a swap).
  LiveState liveState() const noexcept;

  // Generator state for a seed: renders from the same seed repeat exactly.
  void reseed(std::uint64_t seed) noexcept;

  // Scope ring, readable from any thread: sample i of the ring and the count
  // of samples written so far (the next goes to ringPos % ringSize).
  float ringSample(int i) const noexcept { return ring[static_cast<std::size_t>(i) & (ringSize - 1)].load(std::memory_order_relaxed); }
  std::int64_t ringPosition() const noexcept { return ringPos.load(std::memory_order_relaxed); }

  // ---- Shared objects and output -------------------------------------
  const std::shared_ptr<const Bank> bank;
  const std::shared_ptr<const Config> cfg;
  const double sr;
  EventQueue events;   // any thread pushes; the render thread pops
  Telemetry tele;      // written by the render thread, read anywhere

  // Render thread (or after render returns): frames rendered so far.
  std::int64_t framesRendered() const noexcept { return sampleTime; }
  // The scope ring itself, for readers that take many samples at once.
  const std::atomic<float>* scopeRing() const noexcept { return ring.get(); }

 private:
  friend struct SaxTestAccess;

  // Scope ring: written by the render thread, read by any thread.
  std::unique_ptr<std::atomic<float>[]> ring;
  std::atomic<std::int64_t> ringPos{0};

  // The values of one sub-block that several stages share.
  struct Block {
    int m = 0;                // samples in the sub-block
    double dt = 0;            // m / sr
    double breathLevel = 0;   // 0..1, through the breath curve
    double dynamics = 0;      // 0..2: pp, mf, ff
    double biteAmt = 0;       // the bite past its dead zone, through its curve
    double vibNorm = 30;      // the vibrato depth its loudness swing is scaled by
    double fnGrowl = 0;       // growl and vibrato asked for by the function inputs
    double fnVib = 0;
  };
  // What the vibrato step gives the voice update.
  struct Vib {
    double depth = 0;     // cents peak to peak
    double cents = 0;     // pitch offset
    double db = 0;        // loudness swing
  };

  double p(ParamId id) const noexcept { return cfg->get(id); }
  bool hasMainVoice() const noexcept { return main >= 0 && src[main].active; }
  bool mainSounding() const noexcept { return hasMainVoice() && !src[main].released; }
  std::int64_t samplesOf(double seconds) const noexcept;

  // Settings-derived values and set-up (sax_derived.cpp).
  void refreshDerived() noexcept;
  void setup(int slot, int note) noexcept;
  int randomTraj() noexcept;
  // The vibrato set the settings ask for; null while the option text is being
  // written (the caller keeps its set and asks again).
  const std::vector<VibTraj>* selectVibSet() const noexcept;

  // Note logic (sax_notes.cpp).
  void noteOn(int note, int velocity) noexcept;
  void noteOff(int note) noexcept;
  void slurTo(int note) noexcept;
  void attack(int note) noexcept;
  void placeAttack(Source& s, const Layer& recording, double loopLen) const noexcept;
  void legatoTo(int note) noexcept;
  void releaseMain() noexcept;
  void startTail(Source& s, bool abrupt) noexcept;
  int freeSlot() noexcept;
  void allOff() noexcept;
  void fade(int slot, double to, double ms) noexcept;

  // Noise voices, function inputs, loudness (sax_noise.cpp).
  void playNoise(int kind, double db, double delayMs, int tag) noexcept;
  void cancelNoise(int tag, double fadeMs) noexcept;
  void keyNoise(double interval, double extraDb) noexcept;
  void releaseCues() noexcept;
  void breathOnsetCue(double v) noexcept;
  void inhaleCue() noexcept;
  void fnInput(int index, double value) noexcept;

  // Breath to loudness (sax_breath.cpp).
  // The breath as the breath controller or channel pressure sends it, 0...1.
  void breathFromController(double v) noexcept;
  void breathFromPressure(double v) noexcept;
  // Control rate: the breath's glide, its curved level and the dynamics.
  void breathAndDynamics(Block& blk) noexcept;
  // A breath b (0...1) above the speaking threshold, as 0...1.
  double breathAboveThreshold(double b) const noexcept;
  // A breath b (0...1) through the threshold and the breath curve (breathGamma).
  double curvedBreath(double b) noexcept;
  // The dynamics (0...2: pp, mf, ff) of a curved breath level.
  double dynamicsOf(double breathLevel) noexcept;
  // The dynamics an attack starts with: of the breath the player blows toward.
  double attackDynamics() noexcept;
  // The loudness of the bank's note `bankNote` (an index into its notes) at
  // a curved breath level and dynamics.
  double loudness(int bankNote, double breathLevel, double dynamics) const noexcept;

  // Render loop and dispatch (sax_render.cpp).
  void dispatch(const Ev& e) noexcept;
  void controller(int number, int value) noexcept;
  void program(int number) noexcept;
  void pendingActions() noexcept;
  void functionState(Block& blk) noexcept;

  // Control rate (sax_control.cpp, sax_vibrato.cpp).
  void pitchDrift(const Block& blk) noexcept;
  void biteAndVibNorm(Block& blk) noexcept;
  void updateVoices(const Block& blk) noexcept;
  struct VoiceSettings;
  void updateVoice(int slot, const Block& blk, const VoiceSettings& vs) noexcept;
  double voiceCents(Source& s, const Vib& vib, const Block& blk, const VoiceSettings& vs, double& fallGain) noexcept;
  void ramps() noexcept;
  Vib vibratoStep(Source& s, const Block& blk) noexcept;
  double vibratoTarget(const Source& s, const Block& blk) noexcept;
  void followRecording(Source& s, Vib& out, double target, double rateFactor, const Block& blk) noexcept;
  void followSine(Source& s, Vib& out, double rateFactor, const Block& blk) noexcept;
  void mainVoiceValues(const Block& blk) noexcept;
  // The control-rate updates of the output chain's stages.
  void updateStages(const Block& blk, const Source* mainVoice, bool tapering) noexcept;
  DynamicEq::Settings eqSettings() const noexcept;
  void blockTelemetry(const Block& blk) noexcept;

  // Sample rate (sax_playback.cpp, sax_output.cpp).
  void mixVoices(int m, double* g) noexcept;
  // The stages of the output chain in the order of the sound, from the mix
  // to the output, the scope ring and the meters.
  void outputChain(int m, const double* mixed, float* left, float* right) noexcept;
  struct ChainSignals;
  // The output chain's last pass: noises, trim, compressor, limiter, soft
  // clip, output, scope ring and meters.
  template <bool kNoises>
  void finishOutput(int m, const ChainSignals& s, float* left, float* right) noexcept;
  // After a sub-block with a non-finite sample: silence it, clear the
  // output chain's filters and envelopes.
  void recoverFromNonFinite(int m, float* left, float* right) noexcept;
};

}  // namespace ondrel
