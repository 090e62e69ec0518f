// MIDI through JACK and the output on JACK share the program's one client,
// end to end on a private server (dummy driver, no sound card): a JACK client
// named like the wind controller writes breath and a note-on at a chosen
// frame of a cycle; the program's cycle hands them to the voice, which
// renders them in that same cycle from the 16-sample sub-block that holds
// the frame; a recording client of the test hears it in that cycle. The
// take's log still hears of the events, from the input thread.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/json_read.h"
#include "engine/bank/bank.h"
#include "host/audio_host/audio_host.h"
#include "host/midi/midi_backend.h"
#include "host/midi/midi_manager.h"
#include "settings/config.h"
#include "support/bank_builder.h"
#include "support/jack_host_rig.h"
#include "support/jack_midi_harness.h"
#include "support/neutral_voice.h"
#include "support/temp_dir.h"

namespace ondrel::testing {
namespace {

using namespace std::chrono_literals;

constexpr float kAudible = 1e-3f;  // -60 dBFS

class OneClientEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    BankSpec bank = measurementBankSpec();
    bank.lowMidi = 55;
    bank.noteCount = 20;
    auto cfg = std::make_shared<Config>();
    neutralVoice(*cfg);
    cfg->set(ParamId::flushSeconds, 0);  // no stale input to drop on this fresh connection

    auto system = openMidiSystem("Ondrel", "jack");
    ASSERT_EQ(system->backendName(), "jack");
    rig_.shareJackClient(jackClientOf(system));
    ASSERT_TRUE(rig_.start(loadBank(writeBank(dir_ / "bank", bank)), cfg));

    lumaro_ = std::make_unique<JackMidiHarness>(rig_.server().name(), "Lumaro");
    MidiManager::Options o;
    o.system = system;
    o.mainQueue = &rig_.queue();
    midi_ = std::make_unique<MidiManager>(*cfg, std::move(o));
    // As the program wires them.
    AudioHost& host = rig_.host();
    midi_->setOnEvent([&host](const Ev& ev, MidiTimeStamp at) { host.midiEventAt(ev, at); });
    midi_->setOnEventNow([&host](const Ev& ev, int frame) { host.eventNow(ev, frame); },
                         [&host](const Ev& ev, MidiTimeStamp at) { host.logEvent(ev, at); });
    midi_->start("auto");
    ASSERT_TRUE(midi_->connected());
    ASSERT_EQ(midi_->connected()->name, "Lumaro:out");
    // The server switches to the new connection at a later cycle, later
    // still on a busy machine.
    ASSERT_TRUE(rig_.record(4800));
  }

  // Breath and a note-on at `frame` of one cycle: frames from that cycle's
  // start to the first audible sample the recorder heard (the sender, the
  // program and the recorder all run in that cycle, one after the other);
  // -1 when nothing sounded. A loaded machine that misses a cycle meanwhile
  // (the server reports it) loses that cycle's MIDI or tears its sound: such
  // a measurement says nothing of the program and is made again.
  std::int64_t noteAt(std::uint32_t frame) {
    std::int64_t onset = -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const int xruns = rig_.recorder().xruns();
      onset = measureNoteAt(frame);
      if (rig_.recorder().xruns() == xruns) break;
    }
    return onset;
  }

  std::int64_t measureNoteAt(std::uint32_t frame) {
    JackAudioRecorder& rec = rig_.recorder();
    const std::size_t sent = lumaro_->sentFrames().size();
    lumaro_->sendInOneCycle({{{0xB0, 2, 110}, frame}, {{0x90, 67, 100}, frame}});
    if (!rig_.runUntil([&] { return lumaro_->sentFrames().size() == sent + 2; }, 5s)) return -1;
    const jack_nframes_t cycle = lumaro_->sentFrames().back() - frame;
    if (!rig_.runUntil([&] { return rec.frameAt(cycle + 4800) >= 0; }, 10s)) return -1;
    const std::int64_t at = rec.frameAt(cycle);
    std::int64_t onset = -1;
    const auto heard = rec.channel(0, at, at + 4800);
    for (std::size_t i = 0; i < heard.size(); ++i) {
      if (std::abs(heard[i]) > kAudible) {
        onset = static_cast<std::int64_t>(i);
        break;
      }
    }
    lumaro_->send({0x80, 67, 0});
    lumaro_->send({0xB0, 2, 0});
    rig_.record(48000 / 2);  // the note dies away
    return onset;
  }

  TempDir dir_;
  JackHostRig rig_;
  // What feeds the host goes first.
  std::unique_ptr<JackMidiHarness> lumaro_;
  std::unique_ptr<MidiManager> midi_;
};

TEST_F(OneClientEndToEnd, ANoteSoundsInTheCycleItArrivedInFromTheSubBlockHoldingItsFrame) {
  // One client holds the MIDI input and the audio outputs.
  jack_client_t* client = jack_client_open("looker", JackNoStartServer, nullptr);
  ASSERT_NE(client, nullptr);
  EXPECT_NE(jack_port_by_name(client, "Ondrel:in"), nullptr);
  EXPECT_NE(jack_port_by_name(client, "Ondrel:outport 0"), nullptr);
  EXPECT_NE(jack_port_by_name(client, "Ondrel:outport 1"), nullptr);
  jack_client_close(client);

  // The output tells JACK's period and the ports' playback latency.
  // The server works the latency out after the connection, later on a busy
  // machine; the output reads it again every second.
  ASSERT_TRUE(rig_.runUntil(
      [&] {
        const auto t = rig_.host().serverTiming();
        return t && t->latencyFrames > 0;
      },
      10s));
  const auto timing = rig_.host().serverTiming();
  EXPECT_EQ(timing->periodFrames, static_cast<unsigned>(JackServer::kPeriod));

  const auto take = rig_.host().startRecording(dir_.path(), std::string("take"));
  std::map<std::uint32_t, std::int64_t> onset;
  for (std::uint32_t frame : {0u, 47u}) {
    onset[frame] = noteAt(frame);
    ASSERT_GE(onset[frame], 0) << "no note at frame " << frame;
  }
  // In the cycle it arrived in, and not at its own frame but at the start of
  // the sub-block that holds it: frame 47 plays from 32, as frame 0 from 0.
  EXPECT_LT(onset[0], JackServer::kPeriod);
  EXPECT_LT(onset[47], JackServer::kPeriod);
  EXPECT_NEAR(static_cast<double>(onset[47] - onset[0]), 32.0, 3.0) << onset[0] << " and " << onset[47];

  // The take's log heard of the events, though they reached the voice on
  // the audio thread.
  const auto result = rig_.host().stopRecording();
  ASSERT_TRUE(result && result->performance);
  std::ifstream in(*result->performance);
  std::stringstream text;
  text << in.rdbuf();
  const auto log = parseJson(text.str());
  ASSERT_TRUE(log && log->is_array());
  const auto notes = std::count_if(log->begin(), log->end(), [](const Json& e) {
    return memberString(e, "type") == "on" && memberInt(e, "a") == 67;
  });
  EXPECT_GE(notes, 2);
  EXPECT_EQ(result->url, take);
}

}  // namespace
}  // namespace ondrel::testing
