// The render loop: a block is cut into sub-blocks of at most 16 samples; due
// events are taken from the queue and dispatched at the start of each, then
// the control-rate work runs once and the samples are rendered.
// Render thread: no allocation, no lock but the event queue's spinlock.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/numbers.h"
#include "engine/dsp/dsp.h"
#include "engine/voice/controller_numbers.h"
#include "engine/voice/sax.h"

namespace ondrel {

namespace {
// The queue saturates every operand into its MIDI range on the way in
// (notes and 7-bit values 0...127, bend 0...16383), so these narrowings are exact.
int operand(std::int64_t v) { return static_cast<int>(v); }

// No infinity or NaN among n floats. An all-ones exponent plus one carries
// into the sign bit, which no other exponent reaches: integer operations the
// compiler turns into vector code.
bool allFinite(const float* x, int n) {
  std::uint32_t carry = 0;
  for (int i = 0; i < n; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, x + i, sizeof bits);
    carry |= (bits & 0x7f800000u) + 0x00800000u;
  }
  return (carry & 0x80000000u) == 0;
}
}  // namespace

void Sax::render(int n, float* left, float* right) ONDREL_NONBLOCKING {
  refreshDerived();
  if (n <= 0) return;
  // Live and offline renders must give the same samples.
  enableFlushToZero();

  double g[kSubBlock];
  int off = 0;
  while (off < n) {
    Block blk;
    blk.m = std::min(n - off, kSubBlock);
    if (blk.m != decays.m) {
      // Sub-blocks mostly have the same length: the decays are worked out once.
      const double dt = blk.m / sr;
      decays.m = blk.m;
      decays.dt = dt;
      decays.breathPeak = std::exp(-dt / 0.15);
      decays.noteBreath = std::exp(-dt / 1.2);
      decays.accent = std::exp(-dt / 0.09);
      decays.hold = std::min(dt / 0.04, 1.0);
      decays.driftStep = std::min(0.8 * dt, 1.0);
      decays.rateJitterChance = 1 - 10 * dt;
      decays.depthJitterChance = 1 - dt / 0.15;
      decays.rateJitterStep = std::min(dt / 0.05, 1.0);
      decays.depthJitterStep = std::min(dt / 0.08, 1.0);
    }
    blk.dt = decays.dt;
    const std::int64_t end = sampleTime + blk.m;

    while (auto e = events.pop(end)) dispatch(*e);

    breathAndDynamics(blk);
    pendingActions();
    pitchDrift(blk);
    biteAndVibNorm(blk);
    functionState(blk);
    updateVoices(blk);
    mainVoiceValues(blk);
    // Readers poll far more slowly than sub-blocks pass: each call publishes
    // the state of its last sub-block.
    if (off + blk.m >= n) blockTelemetry(blk);

    mixVoices(blk.m, g);
    outputChain(blk.m, g, left + off, right + off);
    if (!allFinite(left + off, blk.m)) recoverFromNonFinite(blk.m, left + off, right + off);
    off += blk.m;
  }
}

void Sax::dispatch(const Ev& e) noexcept {
  switch (e.kind) {
    case EvKind::noteOn: {
      const int note = operand(e.a);
      const int velocity = operand(e.b);
      if (velocity == 0) {
        noteOff(note);
      } else {
        noteOn(note, velocity);
      }
      break;
    }
    case EvKind::noteOff:
      noteOff(operand(e.a));
      break;
    case EvKind::cc:
      controller(operand(e.a), operand(e.b));
      break;
    case EvKind::bend:
      input.bend = (operand(e.b) - kBendCentre) / static_cast<double>(kBendCentre);
      break;
    case EvKind::pressure: {
      const double v = operand(e.a) / 127.0;
      if (saturateToInt(p(ParamId::breathCC), -1, 128) == kBreathAsPressure) {
        breathFromPressure(v);
      } else {
        input.overblow = v;
        if (fn.action[kOverblowFnInput] != fn_action::none) fnInput(kOverblowFnInput, v);
      }
      break;
    }
    case EvKind::program:
      program(operand(e.a));
      break;
  }
}

void Sax::controller(int number, int value) noexcept {
  const double v = value / 127.0;
  const double now = static_cast<double>(sampleTime);
  const int breathCC = saturateToInt(p(ParamId::breathCC), -1, 128);
  const int biteCC = saturateToInt(p(ParamId::biteCC), -1, 127);
  const int legatoCC = saturateToInt(p(ParamId::legatoCC), -1, 127);
  // -1 detects the breath controller; 128 takes it from channel pressure, so
  // no controller is the breath then.
  const bool isBreath = breathCC == -1 ? isBreathController(number) : (number == breathCC);

  if (!isBreath && number != biteCC) {
    tele.set(TL::lastCtl, number);
    tele.set(TL::lastCtlVal, value);
    tele.set(TL::lastCtlTime, now / sr);
  }
  if (!isBreath) {
    for (int k = 0; k < kFnInputs; ++k) {
      if (fn.cc[k] != number) continue;
      // An input without an action lets the controller fall through.
      if (fn.action[k] != fn_action::none) {
        fnInput(k, v);
        return;
      }
      break;
    }
  }
  if (isBreath) {
    breathFromController(v);
    return;
  }
  if (number == biteCC) {
    input.bite = v;
    return;
  }
  if (number == legatoCC) {
    input.legatoSwitch = value >= 64;
    return;
  }
  switch (number) {
    case kPortamentoTime:
      input.portaTime = v * p(ParamId::portaMaxMs) / 1000;
      break;
    case kPortamentoSwitch:
      input.portaOn = value >= 64;
      break;
    case kAllSoundOff:
      allOff();
      break;
    case kAllNotesOff:
      // Also the instrument's inhale signal.
      allOff();
      inhaleCue();
      break;
    default:
      break;
  }
}

void Sax::program(int number) noexcept {
  if (fn.programSwitches) {
    if (fn.lastProgram < 0) {
      tele.add(TL::appNext, 1);
    } else {
      const int d = (number - fn.lastProgram + 128) % 128;
      if (d >= 1 && d <= 63) {
        tele.add(TL::appNext, 1);
      } else if (d >= 64) {
        tele.add(TL::appPrev, 1);
      }
    }
  }
  fn.lastProgram = number;
  tele.set(TL::lastCtl, number + kLastCtlProgramBase);
  tele.set(TL::lastCtlVal, 127);
  tele.set(TL::lastCtlTime, static_cast<double>(sampleTime) / sr);
}

void Sax::pendingActions() noexcept {
  // A release deferred by the grace time.
  if (notes.pendingRelease >= 0 &&
      (sampleTime >= notes.pendingRelease || input.breathTarget <= p(ParamId::breathThreshold))) {
    releaseMain();
  }
  // A note change held back for the settle time of the fingers.
  if (notes.pendingNote >= 0 && sampleTime >= notes.pendingNoteAt) {
    const int target = held.empty() ? notes.pendingNote : held.back();
    notes.pendingNote = -1;
    if (!(mainSounding() && notes.mainNote == target)) legatoTo(target);
  }
}

void Sax::functionState(Block& blk) noexcept {
  const double thr = p(ParamId::fnThreshold) / 127;
  // The inputs mostly hold still: their sum is worked out again only after
  // an input, an action or the threshold changed.
  if (fn.stale || std::bit_cast<std::uint64_t>(thr) != fn.thresholdBits) {
    fn.stale = false;
    fn.thresholdBits = std::bit_cast<std::uint64_t>(thr);
    fn.combine(thr);
  }
  const int semis = fn.wantSemis;
  int flags = fn.flags;
  if (semis != fn.semis) {
    fn.semis = semis;
    // The sounding note moves to the new transposition at once.
    if (!held.empty() && mainSounding()) legatoTo(held.back());
  }
  if (hasMainVoice() && src[main].fallT >= 0) flags |= kFnBitFalling;
  tele.set(TL::fnState, flags);
  tele.set(TL::fnSemis, fn.semis);
  blk.fnGrowl = fn.growl;
  blk.fnVib = fn.vibrato;
}

}  // namespace ondrel
