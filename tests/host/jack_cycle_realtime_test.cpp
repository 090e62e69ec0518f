// The program's JACK cycle itself, on a private JACK server: MIDI in, the
// MIDI manager's real-time half, the render, the ports — what runs on JACK's
// process thread when MIDI and the output share the program's client. In
// the rtsan build RealtimeSanitizer checks every part of that cycle as
// nonblocking while a controller plays (a violation ends the process); in
// every build the notes must sound. (It plays through JACK like the
// *_jack_test files and runs one at a time like them.)

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>

#include "engine/bank/bank.h"
#include "host/audio_host/audio_host.h"
#include "host/midi/midi_backend.h"
#include "host/midi/midi_manager.h"
#include "settings/config.h"
#include "support/bank_builder.h"
#include "support/jack_host_rig.h"
#include "support/jack_midi_harness.h"
#include "support/neutral_voice.h"
#include "support/signal_measure.h"
#include "support/temp_dir.h"

namespace ondrel::testing {
namespace {

using namespace std::chrono_literals;

// Streams breath `value` as a controller does (a value every 10 ms) until
// `heard` or the limit.
template <class Heard>
bool blowUntil(JackHostRig& rig, JackMidiHarness& lumaro, std::uint8_t value, Heard heard,
               std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    lumaro.send({0xB0, 2, value});
    if (rig.runUntil(heard, 10ms)) return true;
  }
  return heard();
}

TEST(JackCycleRealtime, AControllerPlaysThroughTheSharedCycleWithinTheRealtimeRules) {
  TempDir dir;
  // A player's set-up: a real-time server at a short period.
  JackHostRig rig(64, /*realtime=*/true);
  BankSpec bank = measurementBankSpec();
  bank.lowMidi = 55;
  bank.noteCount = 20;
  auto cfg = std::make_shared<Config>();
  neutralVoice(*cfg);
  cfg->set(ParamId::flushSeconds, 0);
  auto system = openMidiSystem("Ondrel", "jack");
  ASSERT_EQ(system->backendName(), "jack");
  rig.shareJackClient(jackClientOf(system));
  ASSERT_TRUE(rig.start(loadBank(writeBank(dir / "bank", bank)), cfg));

  JackMidiHarness lumaro(rig.server().name(), "Lumaro");
  MidiManager::Options o;
  o.system = system;
  o.mainQueue = &rig.queue();
  MidiManager midi(*cfg, std::move(o));
  AudioHost& host = rig.host();
  midi.setOnEvent([&host](const Ev& ev, MidiTimeStamp at) { host.midiEventAt(ev, at); });
  // The last note-on the program took, and the breath values it took, on
  // the audio thread.
  std::atomic<int> heardNote{-1};
  std::atomic<int> breathsHeard{0};
  midi.setOnEventNow(
      [&](const Ev& ev, int frame) {
        host.eventNow(ev, frame);
        if (ev.kind == EvKind::noteOn) heardNote.store(static_cast<int>(ev.a));
        if (ev.kind == EvKind::cc && ev.a == 2) breathsHeard.fetch_add(1);
      },
      [&host](const Ev& ev, MidiTimeStamp at) { host.logEvent(ev, at); });
  midi.start("auto");
  ASSERT_TRUE(midi.connected());
  // The server switches to the new connection at a later cycle, later still
  // on a busy machine: the rest streams until the program hears it.
  ASSERT_TRUE(blowUntil(rig, lumaro, 0, [&] { return breathsHeard.load() > 0; }, 10s));

  JackAudioRecorder& recorder = rig.recorder();
  // Breath, notes, bends and controllers at frames across the cycle.
  for (int note : {62, 65, 69}) {
    const auto key = static_cast<std::uint8_t>(note);
    std::int64_t from = recorder.frames();
    std::int64_t gaps = system->inputGaps();
    lumaro.sendInOneCycle({{{0xB0, 2, 100}, 5}, {{0x90, key, 90}, 40}, {{0xE0, 0, 0x44}, 60}});
    // JACK loses what was sent in a cycle the program's client missed; the
    // program knows it (a gap), and a player presses the key again when
    // nothing sounds. A note-on lost without a gap is a fault.
    for (int press = 1; !blowUntil(rig, lumaro, 100, [&] { return heardNote.load() == note; }, 2s); ++press) {
      ASSERT_GT(system->inputGaps(), gaps) << "note " << note << " lost with no gap reported";
      ASSERT_LT(press, 5) << "note " << note << " lost at every press";
      gaps = system->inputGaps();
      from = recorder.frames();
      lumaro.send({0x90, key, 90});
    }
    // The note the program took sounds while the breath streams, whatever
    // cycles a loaded machine drops: judged by what was recorded since.
    const bool sounded = blowUntil(rig, lumaro, 100, [&] {
      const std::int64_t end = recorder.frames();
      return rms(recorder.channel(0, std::max(from, end - 1200), end)) > 0.01;
    }, 10s);
    EXPECT_TRUE(sounded) << "note " << note;
    lumaro.send({0x80, key, 0}, 10);
    lumaro.send({0xE0, 0, 0x40}, 20);  // the bend back at the centre
    blowUntil(rig, lumaro, 0, [] { return false; }, 100ms);  // the breath at rest, streamed too
    ASSERT_TRUE(rig.record(4800));
  }
}

}  // namespace
}  // namespace ondrel::testing
