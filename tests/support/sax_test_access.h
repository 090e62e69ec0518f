/*
 * Static forwarders hand a test's call straight to the engine object it passes in, with no state
 * or checks of their own. The state() overloads return references, so a write through the
 * non-const one changes the running engine at once.
 */
#pragma once
// The voice engine's private state and operations, for tests that look inside
// the engine or drive one step directly.

#include "engine/voice/sax.h"

namespace ondrel {

// Calls run on the caller's thread without locking, and arguments pass through unchanged, so a
// test must itself respect whatever an operation expects.
struct SaxTestAccess {
  static SaxState& state(Sax& s) { return s; }
  static const SaxState& state(const Sax& s) { return s; }

  static void refreshDerived(Sax& s) { s.refreshDerived(); }
  static void setup(Sax& s, int slot, int note) { s.setup(slot, note); }
  static int randomTraj(Sax& s) { return s.randomTraj(); }
  static int freeSlot(Sax& s) { return s.freeSlot(); }
  static void playNoise(Sax& s, int kind, double db, double delayMs, int tag) { s.playNoise(kind, db, delayMs, tag); }
  static void cancelNoise(Sax& s, int tag, double fadeMs) { s.cancelNoise(tag, fadeMs); }
  static void keyNoise(Sax& s, double interval, double extraDb) { s.keyNoise(interval, extraDb); }
  static void releaseCues(Sax& s) { s.releaseCues(); }
  static void fnInput(Sax& s, int index, double value) { s.fnInput(index, value); }
  static double loudness(const Sax& s, int bankNote, double breathLevel, double dynamics) {
    return s.loudness(bankNote, breathLevel, dynamics);
  }
  static double attackDynamics(Sax& s) { return s.attackDynamics(); }
};

namespace testing {

// Shorthand: st(sax).held, st(rig.sax()).breathTarget.
inline SaxState& st(Sax& s) { return SaxTestAccess::state(s); }
// Chosen for a const engine, whose state can then be read but not changed.
inline const SaxState& st(const Sax& s) { return SaxTestAccess::state(s); }

}  // namespace testing
}  // namespace ondrel
