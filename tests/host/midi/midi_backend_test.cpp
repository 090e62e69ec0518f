// Choosing the MIDI service, and what the ALSA back end makes of the
// sequencer's clients. This machine may have no /dev/snd/seq: then ALSA must
// fail cleanly and the program go on without MIDI.
#include <gtest/gtest.h>

#include "common/main_queue.h"

#include <cstdlib>
#include <filesystem>

#include "host/midi/alsa_midi_system.h"
#include "host/midi/midi_backend.h"
#include "host/midi/midi_manager.h"
#include "settings/config.h"

namespace ondrel {
namespace {

// Sets an environment variable for one scope and puts the earlier state back at its end. A
// variable that was not set is removed again, since an empty value would not be the same as none.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive the change.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name has to outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

bool haveSequencer() { return std::filesystem::exists("/dev/snd/seq"); }

TEST(AlsaMidiSystemTest, OpensOrFailsCleanly) {
  std::string error;
  auto sys = AlsaMidiSystem::open("Pemblo", &error);
  if (haveSequencer()) {
    ASSERT_TRUE(sys);
    EXPECT_EQ(sys->backendName(), "alsa");
  } else {
    // A failed open must return nothing and also give a reason.
    EXPECT_FALSE(sys);
    EXPECT_FALSE(error.empty());
  }
}

TEST(MidiBackend, ForcedAlsaWithoutSequencerGoesOnWithoutMidi) {
  if (haveSequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer";
  ::testing::internal::CaptureStdout();
  auto sys = openMidiSystem("Pemblo", "alsa");
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(sys);
  EXPECT_EQ(sys->backendName(), "none");
  // rfind from position 0 can match only at the start, so this also proves that nothing was
  // printed before the warning.
  EXPECT_EQ(out.rfind("! MIDI: the ALSA sequencer did not open: ", 0), 0u) << out;
  EXPECT_NE(out.find("going on without MIDI input"), std::string::npos) << out;

  // The program goes on: a manager over it starts and lists nothing.
  Config cfg;
  MidiManager::Options o;
  o.system = sys;
  // Declared before the manager, so it is destroyed after it: the manager is given a bare pointer
  // to the queue.
  ManualMainQueue mainQueue;
  o.mainQueue = &mainQueue;
  MidiManager mgr(cfg, std::move(o));
  mgr.start();
  EXPECT_TRUE(mgr.sources().empty());
  EXPECT_FALSE(mgr.connected());
  EXPECT_FALSE(mgr.select("Lumaro"));
}

TEST(MidiBackend, TheEnvironmentForcesABackEnd) {
  {
    // The inner block ends this setting before the same variable is set to another value below.
    ScopedEnv env("ONDREL_MIDI_BACKEND", "none");
    ::testing::internal::CaptureStdout();
    auto sys = openMidiSystem("Pemblo");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sys->backendName(), "none");
  }
  // The result "none" expected below needs a machine on which ALSA cannot open either.
  if (haveSequencer()) return;
  ScopedEnv env("ONDREL_MIDI_BACKEND", "bogus");
  // Names a server that does not run, so that a JACK server on the test machine cannot change the
  // result.
  ScopedEnv server("JACK_DEFAULT_SERVER", "ondrel-no-such-server");
  ::testing::internal::CaptureStdout();
  auto sys = openMidiSystem("Pemblo");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(sys->backendName(), "none");
  EXPECT_NE(out.find("unknown back end \"bogus\""), std::string::npos) << out;
  EXPECT_NE(out.find("! MIDI: JACK did not open: no JACK server is running"), std::string::npos) << out;
}

TEST(AlsaSourceDescription, EntityAndOwnerFromTheClient) {
  struct Case {
    AlsaPortFacts facts;
    const char* type;
  } cases[] = {
      {{true, 1, "Lumaro PRO at usb-0000:00:14.0-2, full speed", "Lumaro PRO", "Lumaro PRO MIDI 1", true}, "usb"},
      {{true, -1, "", "Midi Through", "Midi Through Port-0", false}, "virtual"},
      {{false, -1, "", "Lumaro PRO", "Lumaro PRO Bluetooth", true}, "bluetooth"},
      {{false, -1, "", "BLE-MIDI Device", "port", false}, "bluetooth"},
      {{false, -1, "", "Cable box", "out", false}, "virtual"},  // "ble" inside a word is no Bluetooth
      {{false, -1, "", "rtpmidid", "Studio session", false}, "network"},
      {{false, -1, "", "Bridge", "out", true}, "other"},
      {{false, -1, "", "VMPK Output", "out", false}, "virtual"},
  };
  // Each row passes through two steps: describeAlsaSource fills the description, and transport
  // turns it into the type. A telling name outweighs the last flag, as "Lumaro PRO Bluetooth"
  // shows; without one, "Bridge" with the flag set is "other" and "Cable box" without it
  // "virtual".
  for (const auto& c : cases) {
    MidiSourceDesc d;
    describeAlsaSource(c.facts, d);
    EXPECT_EQ(MidiManager::transport(d), c.type) << c.facts.clientName << " / " << c.facts.portName;
  }
  // A port name that already begins with the client's name stands alone; otherwise the two are
  // joined by a space.
  EXPECT_EQ(alsaDisplayName("Lumaro PRO", "Lumaro PRO MIDI 1"), "Lumaro PRO MIDI 1");
  EXPECT_EQ(alsaDisplayName("Lumaro", "out"), "Lumaro out");
}

TEST(MidiUniqueIds, StableNonZeroAndDistinctForDuplicates) {
  const std::vector<std::string> names = {"Lumaro PRO:Lumaro PRO MIDI 1", "Keys:out", "Lumaro PRO:Lumaro PRO MIDI 1"};
  const auto ids = midiUniqueIds(names);
  EXPECT_EQ(ids, midiUniqueIds(names));
  EXPECT_EQ(ids[0], midiUniqueId(names[0]));
  EXPECT_NE(ids[0], ids[2]);
  // The first of two equal names keeps its plain hash and the second is hashed with "#2" added, so
  // a duplicate's id depends on its place in the list.
  EXPECT_EQ(ids[2], midiUniqueId(names[0] + "#2"));
  for (auto id : ids) EXPECT_NE(id, 0);
  EXPECT_EQ(midiUniqueId(""), static_cast<std::int32_t>(2166136261u));  // FNV-1a: the same on every machine
}

}  // namespace
}  // namespace ondrel
