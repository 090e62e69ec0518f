// One cycle as JACK runs it when MIDI and the output share the program's
// client: the MIDI manager's real-time half takes the cycle's input (flush
// window, parser, breath, the hand-over at each event's frame), then the
// output renders the block that answers it. In the rtsan build both are
// checked as nonblocking by RealtimeSanitizer; in every build an allocation
// counter armed around the cycles must stay at zero. The note sounds in its
// own cycle, from the sub-block that holds its frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/midi/midi_manager.h"
#include "host_rig.h"
#include "support/alloc_counter.h"
#include "support/fake_midi.h"
#include "support/neutral_voice.h"

namespace ondrel::testing {
namespace {

constexpr int kCycle = 128;

TEST(LiveInputRealtime, ACycleTakesItsMidiAndAnswersInTheSameBlockWithoutWaitingOrAllocating) {
  HostRig rig;
  neutralVoice(*rig.cfg);
  rig.cfg->set(ParamId::flushSeconds, 0);
  auto fake = std::make_shared<FakeMidiSystem>(/*realtime=*/true);
  fake->setSources({FakeMidiSystem::source(1, "Lumaro PRO", "usb")});
  MidiManager::Options options;
  options.system = fake;
  options.mainQueue = &rig.queue;
  MidiManager midi(*rig.cfg, std::move(options));
  // As the controller wires them.
  AudioHost& host = *rig.host;
  midi.setOnEvent([&host](const Ev& ev, MidiTimeStamp at) { host.midiEventAt(ev, at); });
  midi.setOnEventNow([&host](const Ev& ev, int frame) { host.eventNow(ev, frame); },
                     [&host](const Ev& ev, MidiTimeStamp at) { host.logEvent(ev, at); });
  host.start();
  midi.start("auto");

  std::vector<float> left(kCycle), right(kCycle);
  float* channels[2] = {left.data(), right.data()};
  auto cycle = [&](MidiPacketList input) {
    AllocCounter::arm();
    fake->deliverNow(input);
    rig.dev->renderInto(kCycle, channels, 2);
    AllocCounter::disarm();
  };
  for (int i = 0; i < 8; ++i) cycle({});  // warm-up: the room's first hand-over
  AllocCounter::reset();

  const std::uint8_t breath[] = {0xB0, 2, 110};
  const std::uint8_t on[] = {0x90, 62, 100};
  const MidiPacket noteAt40[] = {{0, breath, 3, 40}, {0, on, 3, 40}};
  cycle(noteAt40);
  const auto first = std::find_if(left.begin(), left.end(), [](float v) { return std::abs(v) > 1e-6f; }) - left.begin();
  EXPECT_GE(first, 32) << "not before the sub-block that holds frame 40";
  EXPECT_LT(first, 48) << "within that sub-block, in the cycle it arrived in";

  const std::uint8_t off[] = {0x80, 62, 0};
  const std::uint8_t bend[] = {0xE0, 0, 0x50};
  const MidiPacket more[] = {{0, bend, 3, 0}, {0, off, 3, 100}};
  for (int i = 0; i < 20; ++i) cycle({});
  cycle(more);
  for (int i = 0; i < 20; ++i) cycle({});

  EXPECT_EQ(AllocCounter::allocations(), 0u);
  EXPECT_EQ(AllocCounter::releases(), 0u);
}

}  // namespace
}  // namespace ondrel::testing
