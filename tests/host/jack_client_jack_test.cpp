// The program's one JACK client on a private server (dummy driver): its
// ports outlive every audio restart and MIDI re-selection (none is ever
// unregistered while the client runs, which crashed libjack's notification
// thread), a port whose part is gone is silent, and a cycle of MIDI that a
// late sender left in its buffer is not read twice.

#include <gtest/gtest.h>

#include <functional>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/rtaudio_device.h"
#include "host/jack/jack_client.h"
#include "host/midi/jack_midi_system.h"
#include "support/jack_audio_recorder.h"
#include "support/jack_midi_harness.h"
#include "support/jack_server.h"
#include "support/wait_until.h"

namespace ondrel::testing {
namespace {

using namespace std::chrono_literals;

constexpr float kLevel = 0.25f;

// Plays a constant level on every channel.
class ConstantRenderer final : public AudioRenderer {
 public:
  void renderAudio(int frames, float* const* channels, int count) noexcept override {
    for (int c = 0; c < count; ++c) std::fill(channels[c], channels[c] + frames, kLevel);
  }
};

// Plays silence, and once asked holds the cycle up well past its period, as
// a machine too busy to run the client does.
class StallingRenderer final : public AudioRenderer {
 public:
  std::atomic<bool> stall{false};
  void renderAudio(int frames, float* const* channels, int count) noexcept override {
    for (int c = 0; c < count; ++c) std::fill(channels[c], channels[c] + frames, 0.0f);
    if (stall.exchange(false)) std::this_thread::sleep_for(50ms);
  }
};

// Counts the messages that reach the MIDI input, on the process thread.
struct MidiCount {
  std::atomic<int> messages{0};
  std::atomic<int> noteOns{0};
  MidiSystem::PacketHandler handler() {
    return [this](MidiPacketList list) {
      for (const MidiPacket& p : list) {
        messages.fetch_add(1);
        if (p.size == 3 && (p.data[0] & 0xF0) == 0x90) noteOns.fetch_add(1);
      }
    };
  }
};

class JackOneClient : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.makeDefault();
    setenv("ONDREL_AUDIO_BACKEND", "jack", 1);
    lumaro_ = std::make_unique<JackMidiHarness>(server_.name(), "Lumaro");
  }
  void TearDown() override { unsetenv("ONDREL_AUDIO_BACKEND"); }

  // A MIDI service on a client of its own, with its ports.
  std::shared_ptr<JackMidiSystem> openMidi(MidiCount& count) {
    std::string error;
    auto sys = JackMidiSystem::open("Ondrel", &error);
    if (!sys) return nullptr;
    if (!sys->createClient("Ondrel", nullptr) || !sys->createInputPort("in", count.handler()) ||
        !sys->createOutputPort("out"))
      return nullptr;
    return sys;
  }
  MidiEndpoint lumaroSource(JackMidiSystem& sys) {
    for (const auto& s : sys.sources())
      if (s.displayName == lumaro_->outPortName()) return s.endpoint;
    return 0;
  }
  // Sends a probe until one arrives: the connection is live.
  bool flowing(MidiCount& count) {
    const int before = count.messages.load();
    return waitUntil([&] {
      lumaro_->send({0xB0, 7, 1});
      return waitUntil([&] { return count.messages.load() > before; }, 50ms);
    });
  }

  JackServer server_;
  std::unique_ptr<JackMidiHarness> lumaro_;
};

TEST_F(JackOneClient, AudioAndMidiRestartManyTimesOnTheSamePortsAndAPortWithoutItsPartIsSilent) {
  ConstantRenderer renderer;
  for (int life = 0; life < 3; ++life) {
    MidiCount count;
    auto midi = openMidi(count);
    ASSERT_TRUE(midi);
    std::shared_ptr<JackClient> client = midi->client();
    const MidiEndpoint source = lumaroSource(*midi);
    ASSERT_NE(source, 0u);
    ASSERT_TRUE(midi->connectSource(source));
    auto device = std::make_unique<RtAudioDevice>("Ondrel", client);
    JackAudioRecorder recorder("recorder");
    std::set<std::string> ports;
    for (int restart = 0; restart < 15; ++restart) {
      device->open(48000, 128, renderer);
      device->start();
      ASSERT_TRUE(device->isRunning());
      if (restart == 0) {
        ASSERT_TRUE(recorder.waitAndConnect(client->name(), 5s));
      }
      // MIDI chosen again, as a change of the set-up does.
      ASSERT_TRUE(midi->disconnectSource(source));
      ASSERT_TRUE(midi->connectSource(source));
      ASSERT_TRUE(flowing(count)) << "restart " << restart;
      device->stop();
      for (const char* kind : {JACK_DEFAULT_AUDIO_TYPE, JACK_DEFAULT_MIDI_TYPE}) {
        const std::string pattern = "^" + client->name() + ":";
        if (const char** names = jack_get_ports(client->handle(), pattern.c_str(), kind, 0)) {
          for (const char** n = names; *n; ++n) ports.insert(*n);
          jack_free(names);
        }
      }
    }
    EXPECT_EQ(ports.size(), 4u) << "two audio ports and two MIDI ports, the same at every restart";

    // The output stopped while the client runs on for MIDI: its ports go
    // silent from the next cycle on (they would repeat their last buffer).
    ASSERT_TRUE(recorder.waitFrames(1024, 5s));
    const std::int64_t from = recorder.frames();
    ASSERT_TRUE(recorder.waitFrames(4096, 5s));
    for (int c = 0; c < 2; ++c) {
      const auto after = recorder.channel(c, from, from + 4096);
      EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return v == 0.0f; })) << "channel " << c;
    }

    // And plays again on the same connections.
    device->open(48000, 128, renderer);
    device->start();
    const std::int64_t again = recorder.frames();
    EXPECT_TRUE(waitUntil([&] {
      const auto got = recorder.channel(0, again, recorder.frames());
      return std::count(got.begin(), got.end(), kLevel) >= 1024;
    }, 10s)) << "the kept connection plays at the next start";

    // The MIDI service goes first while the output still plays on its
    // client (the order that crashed), then the output.
    midi.reset();
    EXPECT_TRUE(device->isRunning());
    device.reset();
  }
}

TEST_F(JackOneClient, AnXrunIsCountedForTheOutputAndAsAGapInTheMidiInput) {
  MidiCount count;
  auto midi = openMidi(count);
  ASSERT_TRUE(midi);
  StallingRenderer renderer;
  RtAudioDevice device("Ondrel", midi->client());
  device.open(48000, 128, renderer);
  device.start();
  const std::int64_t xruns = device.xruns();
  const std::int64_t gaps = midi->inputGaps();
  renderer.stall = true;
  EXPECT_TRUE(waitUntil([&] { return device.xruns() > xruns; })) << "the server reported the late cycle";
  EXPECT_TRUE(waitUntil([&] { return midi->inputGaps() > gaps; })) << "the MIDI input knows it may have lost some";
  device.stop();
}

TEST_F(JackOneClient, ACycleALateSenderLeftInItsBufferIsReadOnce) {
  MidiCount count;
  auto midi = openMidi(count);
  ASSERT_TRUE(midi);
  ASSERT_TRUE(midi->connectSource(lumaroSource(*midi)));
  ASSERT_TRUE(flowing(count));
  const int before = count.noteOns.load();
  const std::int64_t repeatsBefore = midi->repeatsDropped();
  const std::int64_t gapsBefore = midi->inputGaps();
  lumaro_->holdAfterNextSend(3);
  ASSERT_TRUE(lumaro_->sendUntilArrived(
      {{{0x90, 60, 90}, 10}}, [&] { return count.noteOns.load() > before; }, [&] { return midi->inputGaps(); },
      [](const std::function<bool()>& arrived) { return waitUntil(arrived, std::chrono::seconds(10)); }));
  // Let the held cycles and a few more pass.
  const std::uint64_t cycles = lumaro_->cycles();
  ASSERT_TRUE(waitUntil([&] { return lumaro_->cycles() >= cycles + 8; }));
  EXPECT_EQ(count.noteOns.load(), before + 1) << "the note-on arrived once";
  const std::int64_t repeats = midi->repeatsDropped() - repeatsBefore;
  if (midi->inputGaps() == gapsBefore) {
    EXPECT_EQ(repeats, 3) << "each held cycle was read again, and dropped";
  } else {
    // A loaded machine ran the program's client late: a held cycle it
    // missed never reached it to be dropped.
    EXPECT_LE(repeats, 3);
  }
}

}  // namespace
}  // namespace ondrel::testing
