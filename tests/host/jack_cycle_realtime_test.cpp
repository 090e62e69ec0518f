// The program's JACK cycle itself, on a private JACK server: MIDI in, the
// MIDI manager's real-time half, the render, the ports — what runs on JACK's
// process thread when MIDI and the output share the program's client. In
// the rtsan build RealtimeSanitizer checks every part of that cycle as
// nonblocking while a controller plays (a violation ends the process); in
// every build the notes must sound. (It plays through JACK like the
// *_jack_test files; its server waits its turn like theirs.)

#include <gtest/gtest.h>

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

TEST(JackCycleRealtime, AControllerPlaysThroughTheSharedCycleWithinTheRealtimeRules) {
  TempDir dir;
  JackHostRig rig;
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
  midi.setOnEventNow([&host](const Ev& ev, int frame) { host.eventNow(ev, frame); },
                     [&host](const Ev& ev, MidiTimeStamp at) { host.logEvent(ev, at); });
  midi.start("auto");
  ASSERT_TRUE(midi.connected());
  // The server switches to the new connection at a later cycle, later still
  // on a busy machine.
  ASSERT_TRUE(rig.record(4800));

  // Breath, notes, bends and controllers at frames across the cycle.
  for (int note : {62, 65, 69}) {
    lumaro.send({0xB0, 2, 100}, 5);
    lumaro.send({0x90, static_cast<std::uint8_t>(note), 90}, 70);
    lumaro.send({0xE0, 0, 0x44}, 100);
    // Heard within a second; a sanitized build on a busy machine may take
    // some cycles more than a plain one.
    double level = 0;
    for (int tries = 0; tries < 20 && level <= 0.01; ++tries) {
      ASSERT_TRUE(rig.record(2400));
      level = rms(rig.recorder().channel(0, rig.recorder().frames() - 2400, rig.recorder().frames()));
    }
    EXPECT_GT(level, 0.01) << "note " << note;
    lumaro.send({0x80, static_cast<std::uint8_t>(note), 0}, 10);
    lumaro.send({0xB0, 2, 0}, 11);
    ASSERT_TRUE(rig.record(4800));
  }
}

}  // namespace
}  // namespace ondrel::testing
