// Choosing and connecting a source, and Local Control to the instrument.
#include <gtest/gtest.h>

#include "common/json_read.h"
#include "midi_fixture.h"

namespace ondrel::testing {
namespace {

using Source = FakeMidiSystem::Source;
using Sent = FakeMidiSystem::Sent;

// The messages expected at one destination: controller 122 (Local Control) on the 16 channels,
// status 0xB0 to 0xBF in ascending order. Value 0 turns the instrument's own sound off, 127 turns
// it on. Tests compare whole vectors, so the channel order matters.
std::vector<Sent> localControl(MidiEndpoint dest, std::uint8_t value) {
  std::vector<Sent> out;
  for (std::uint8_t ch = 0; ch < 16; ++ch)
    out.push_back(Sent{dest, {static_cast<std::uint8_t>(0xB0 + ch), 122, value}});
  return out;
}

// Joins expected messages in sending order; a is taken by value, so the caller's vector stays as
// it was.
std::vector<Sent> operator+(std::vector<Sent> a, const std::vector<Sent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The entity is decided first: without one the type is "virtual" whatever the owner says. With
// one, the type follows from text found in the owner's name, in either letter case as "BTLE
// bridge" and "ble" show, and an owner that is absent or not recognised gives "other".
TEST(MidiTransport, FollowsTheDriverOwner) {
  struct Case {
    bool entity;
    std::optional<std::string> owner;
    const char* type;
  } cases[] = {
      {false, std::nullopt, "virtual"},
      {false, "USB-Audio", "virtual"},  // no entity: a program's own port
      {true, std::nullopt, "other"},
      {true, "Lumaro PRO at usb-0000:00:14.0-2", "usb"},
      {true, "com.apple.AppleMIDIBluetoothDriver", "bluetooth"},
      {true, "BTLE bridge", "bluetooth"},
      {true, "ble", "bluetooth"},
      {true, "com.apple.AppleMIDIIACDriver", "virtual"},
      {true, "RTP session", "network"},
      {true, "Network MIDI", "network"},
      {true, "Some vendor", "other"},
  };
  for (const auto& c : cases) {
    MidiSourceDesc d;
    d.hasEntity = c.entity;
    d.driverOwner = c.owner;
    EXPECT_EQ(MidiManager::transport(d), c.type) << c.owner.value_or("(none)");
  }
  MidiSourceDesc unnamed;
  EXPECT_EQ(MidiManager::displayName(unnamed), "?");
}

// An empty chosen means that auto mode must connect nothing; otherwise it holds the id of the
// expected source.
struct RankCase {
  const char* what;
  std::vector<Source> sources;
  std::optional<std::int32_t> chosen;
};
void PrintTo(const RankCase& c, std::ostream* os) { *os << c.what; }

// WithParamInterface adds only the parameter, because the test base already comes with
// MidiFixture; TestWithParam would bring in a second one.
class MidiAutoChoice : public MidiFixture, public ::testing::WithParamInterface<RankCase> {};

TEST_P(MidiAutoChoice, ConnectsTheExpectedSource) {
  fake->setSources(GetParam().sources);
  make();
  mgr->start();
  const auto c = mgr->connected();
  // Checked with ASSERT so that the dereference of chosen below is reached only when both sides
  // hold a value.
  ASSERT_EQ(c.has_value(), GetParam().chosen.has_value()) << GetParam().what;
  if (c) {
    EXPECT_EQ(c->id, *GetParam().chosen) << GetParam().what;
  }
  // One change is reported at start even in the cases where nothing gets connected.
  EXPECT_EQ(changes, 1);
}

// Listed in both orders below, to show that the transport and not the position decides between two
// candidates.
const Source usb = FakeMidiSystem::source(1, "Lumaro PRO", "usb");
const Source bt = FakeMidiSystem::source(2, "Lumaro PRO BLE", "bluetooth");

// A name containing "lumaro", in any letter case, makes a source a candidate, and that counts
// before the transport: 8 is virtual yet beats the USB source 7. Without a candidate the transport
// no longer ranks: 11 is virtual and 12 offline, so 13 is taken by position although 14 is on USB.
INSTANTIATE_TEST_SUITE_P(
    Sources, MidiAutoChoice,
    ::testing::Values(
        RankCase{"USB wins over Bluetooth listed first", {bt, usb}, 1},
        RankCase{"USB wins when listed first", {usb, bt}, 1},
        RankCase{"equal rank: the first listed", {FakeMidiSystem::source(3, "lumaro a", "network"), FakeMidiSystem::source(4, "LUMARO b", "other")}, 3},
        RankCase{"an unknown driver ranks like network, ahead of virtual",
                 {FakeMidiSystem::source(5, "Lumaro soft", "virtual"), FakeMidiSystem::source(6, "Lumaro x", "other")},
                 6},
        RankCase{"a virtual candidate is still chosen over no hint",
                 {FakeMidiSystem::source(7, "Synth", "usb"), FakeMidiSystem::source(8, "Lumaro soft", "virtual")},
                 8},
        RankCase{"offline candidates are skipped",
                 {FakeMidiSystem::source(9, "Lumaro", "usb", true), FakeMidiSystem::source(10, "Lumaro", "bluetooth")},
                 10},
        RankCase{"no hint: the first online source that is not virtual",
                 {FakeMidiSystem::source(11, "IAC", "virtual"), FakeMidiSystem::source(12, "Keys", "usb", true),
                  FakeMidiSystem::source(13, "Pads", "bluetooth"), FakeMidiSystem::source(14, "Drums", "usb")},
                 13},
        RankCase{"only virtual sources: nothing", {FakeMidiSystem::source(15, "IAC", "virtual")}, std::nullopt},
        RankCase{"no sources: nothing", {}, std::nullopt}));

class MidiSelect : public MidiFixture {
 protected:
  // The odd entries serve select(): 7 has a name that reads as a number, and -9 has a negative id
  // and is offline. Auto mode connects 1 on start, so each test begins with a live connection.
  void SetUp() override {
    fake->setSources({FakeMidiSystem::source(1, "Lumaro PRO", "usb"), FakeMidiSystem::source(42, "Keys", "usb"),
                      FakeMidiSystem::source(7, "12345", "bluetooth"),
                      FakeMidiSystem::source(-9, "Away", "usb", true)});
    make();
    mgr->start();
  }
};

TEST_F(MidiSelect, OffAndAuto) {
  ASSERT_EQ(mgr->connected()->id, 1);
  EXPECT_TRUE(mgr->select("off"));
  EXPECT_EQ(mgr->mode(), "off");
  EXPECT_FALSE(mgr->connected());
  EXPECT_TRUE(mgr->select("auto"));
  EXPECT_EQ(mgr->mode(), "auto");
  EXPECT_EQ(mgr->connected()->id, 1);

  // The list is emptied without a setupChange(), so select() itself has to find that the old
  // source is gone.
  fake->setSources({});
  EXPECT_TRUE(mgr->select("auto"));  // true even when nothing is found
  EXPECT_FALSE(mgr->connected());
}

// Text that reads as a whole number, with an optional sign, is tried as an id first; failing that,
// the whole text is compared with the names regardless of case. Choosing the offline -9 also
// succeeds and is recorded as the manual choice.
TEST_F(MidiSelect, ByIdByNameAndNoMatch) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> manual;
  } cases[] = {
      {"42", 42}, {"+42", 42}, {"-9", -9}, {"keys", 42}, {"LUMARO pro", 1},
      {"12345", 7},  // no source has that id, but one is named so
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(mgr->select(c.text)) << c.text;
    EXPECT_EQ(mgr->mode(), "manual") << c.text;
    EXPECT_EQ(mgr->manualID(), c.manual) << c.text;
  }
  // The table above ends on source 7, so 42 is selected again as the state that the failed calls
  // must leave untouched.
  ASSERT_TRUE(mgr->select("42"));
  // "Key" is only part of a name, "42.0" and "4 2" are not whole numbers, and 99999999999 does not
  // fit the 32-bit id. None of them is cut down to a nearby match.
  for (const char* text : {"43", "4 2", "42.0", "", "Key", "99999999999"}) {
    EXPECT_FALSE(mgr->select(text)) << text;
    EXPECT_EQ(mgr->manualID(), 42) << text;
    EXPECT_EQ(mgr->connected()->id, 42) << text;
  }
}

// select() reports whether the text matched a source, not whether the connection came about, so it
// returns true here. The old source is disconnected before the new one is tried and is not taken
// back after the refusal; selecting again makes a new attempt.
TEST_F(MidiSelect, ARefusedConnectionIsNotRecorded) {
  ASSERT_EQ(mgr->connected()->id, 1);
  fake->refuseConnections(true);
  fake->clearConnections();
  EXPECT_TRUE(mgr->select("Keys"));
  EXPECT_EQ(fake->connections(), (std::vector<std::string>{"disconnect 1", "connect 42"}));
  EXPECT_FALSE(mgr->connected());
  fake->refuseConnections(false);
  EXPECT_TRUE(mgr->select("Keys"));
  ASSERT_TRUE(mgr->connected());
  EXPECT_EQ(mgr->connected()->id, 42);
}

// A manual choice holds while its source is offline: the connection to 1 is given up at once, and
// auto mode's candidate does not step in. The setup change then connects -9 although 1 is still
// listed first.
TEST_F(MidiSelect, AnOfflineChoiceConnectsWhenItComesOnline) {
  ASSERT_TRUE(mgr->select("Away"));
  EXPECT_EQ(mgr->manualID(), -9);
  EXPECT_FALSE(mgr->connected());
  fake->setSources({FakeMidiSystem::source(1, "Lumaro PRO", "usb"), FakeMidiSystem::source(-9, "Away", "usb")});
  setupChange();
  ASSERT_TRUE(mgr->connected());
  EXPECT_EQ(mgr->connected()->id, -9);
}

// sources() keeps the order given to the fake, offline entries included, so index 3 is "Away". The
// JSON is compared as text, which fixes the order of its keys too.
TEST_F(MidiSelect, SourcesListEverySourceWithItsJson) {
  const auto all = mgr->sources();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].json().dump(), R"({"id":-9,"name":"Away","type":"usb","offline":true})");
  EXPECT_EQ(all[2].type, "bluetooth");
}

// The first source has two destinations, so tests can tell "each destination" from "the first
// one". start() is left to the tests, since one of them needs a manager that has not started.
class MidiLocalControl : public MidiFixture {
 protected:
  void SetUp() override {
    auto a = FakeMidiSystem::source(1, "Lumaro A", "usb");
    a.destinations = {501, 502};
    auto b = FakeMidiSystem::source(2, "Lumaro B", "bluetooth");
    b.destinations = {601};
    fake->setSources({a, b, FakeMidiSystem::source(3, "Soft", "virtual")});
    cfg.set(ParamId::localOff, 1);
    make();
  }
};

TEST_F(MidiLocalControl, OffOnConnectionToEveryDestinationAndChannel) {
  mgr->start();
  EXPECT_EQ(fake->sent(), localControl(501, 0) + localControl(502, 0));
  EXPECT_EQ(fake->connections(), std::vector<std::string>{"connect 1"});
}

// The old source's destinations get 127 before the new one gets 0, 48 messages in all. The fake
// records messages and connections in separate lists, so these checks do not fix the order between
// the two.
TEST_F(MidiLocalControl, SwitchingGivesTheOldSoundBackFirst) {
  mgr->start();
  fake->clearSent();
  ASSERT_TRUE(mgr->select("Lumaro B"));
  EXPECT_EQ(fake->sent(), localControl(501, 127) + localControl(502, 127) + localControl(601, 0));
  EXPECT_EQ(fake->connections(), (std::vector<std::string>{"connect 1", "disconnect 1", "connect 2"}));
}

TEST_F(MidiLocalControl, SelectingTheConnectedSourceReconnects) {
  cfg.set(ParamId::flushSeconds, 1);
  mgr->start();
  // Goes past the first one-second flush window, so that the drop counted at the end can only come
  // from a window opened by the reconnection.
  advance(2);
  fake->clearSent();
  ASSERT_TRUE(mgr->select("1"));
  EXPECT_EQ(fake->sent(), localControl(501, 127) + localControl(502, 127) + localControl(501, 0) + localControl(502, 0));
  fake->deliver({0xB0, 7, 1});  // a new flush window opened
  EXPECT_EQ(mgr->dropped(), 1);
}

// The connected source is recognised by its id: it moves from first to second place in the list
// and stays connected. The packet that is not dropped shows that no new flush window opened.
TEST_F(MidiLocalControl, AnUnrelatedSetupChangeLeavesTheConnectionAlone) {
  cfg.set(ParamId::flushSeconds, 1);
  mgr->start();
  advance(2);
  fake->clearSent();
  fake->clearConnections();
  fake->setSources({FakeMidiSystem::source(9, "Other", "usb"), FakeMidiSystem::source(1, "Lumaro A", "usb")});
  setupChange();
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(fake->sent().empty());
  EXPECT_TRUE(fake->connections().empty());
  fake->deliver({0xB0, 7, 1});
  EXPECT_EQ(mgr->dropped(), 0);
}

// Only a virtual source that matches no hint remains, so auto mode has nothing to move on to.
TEST_F(MidiLocalControl, ADepartedSourceIsDisconnected) {
  mgr->start();
  fake->clearSent();
  fake->setSources({FakeMidiSystem::source(3, "Soft", "virtual")});
  setupChange();
  EXPECT_FALSE(mgr->connected());
  EXPECT_EQ(fake->connections().back(), "disconnect 1");
  EXPECT_EQ(changes, 2);
}

TEST_F(MidiLocalControl, ShutdownAndSendLocal) {
  mgr->start();
  fake->clearSent();
  mgr->shutdown();
  EXPECT_EQ(fake->sent(), localControl(501, 127) + localControl(502, 127));
  EXPECT_TRUE(mgr->connected());  // shutdown does not disconnect

  fake->clearSent();
  // The setting is read again at shutdown, so turning it off after connecting means that no
  // message goes out. The connection outlives both shutdowns, which is why sendLocal(false) below
  // still has destinations.
  cfg.set(ParamId::localOff, 0);
  mgr->shutdown();
  EXPECT_TRUE(fake->sent().empty());

  // sendLocal does not look at the setting.
  mgr->sendLocal(false);
  EXPECT_EQ(fake->sent(), localControl(501, 0) + localControl(502, 0));
  fake->clearSent();
  // A source passed explicitly replaces the connected one as the receiver: only 601 is told, while
  // source 1 stays connected.
  mgr->sendLocal(true, mgr->sources()[1]);
  EXPECT_EQ(fake->sent(), localControl(601, 127));
  fake->clearSent();
  mgr->sendLocal(true, mgr->sources()[2]);  // a program's own port has no device to tell
  EXPECT_TRUE(fake->sent().empty());
}

TEST_F(MidiLocalControl, NothingIsSentWithoutTheSetting) {
  cfg.set(ParamId::localOff, 0);
  mgr->start();
  ASSERT_TRUE(mgr->select("Lumaro B"));
  EXPECT_TRUE(fake->sent().empty());
}

// target() names the source that auto mode would take, without connecting it or starting the MIDI
// system.
TEST_F(MidiLocalControl, WithoutStartSourcesAreListedButNothingConnects) {
  EXPECT_EQ(mgr->sources().size(), 3u);
  EXPECT_EQ(mgr->target()->id, 1);
  EXPECT_FALSE(fake->started());
  mgr->sendLocal(false, mgr->sources()[0]);  // no output port to send through
  EXPECT_TRUE(fake->sent().empty());
}

}  // namespace
}  // namespace ondrel::testing
