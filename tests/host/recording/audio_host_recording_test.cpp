// Takes of the live host on the fake device: the take holds exactly what the
// device played, before the monitor volume, and input events of the take
// reach its performance log.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "common/json_read.h"
#include "host/audio_host/audio_host.h"
#include "host/audio_host/host_rig.h"
#include "take_reader.h"

namespace ondrel {
namespace {

using testing::HostRig;

TEST(AudioHostTakes, ATakeIsWhatThePlayerHearsBeforeTheMonitorVolume) {
  HostRig rig;
  // A take needs a started host; the refused call must not leave a recording marked active.
  EXPECT_THROW(rig.host->startRecording(rig.dir / "takes", std::string("early")), std::logic_error);
  EXPECT_FALSE(rig.host->recording().active);

  // Halves what the device plays but not the take, which is why the comparison below doubles the
  // device's samples.
  rig.cfg->set("monitorVolume", 0.5);
  rig.host->start();
  rig.pump(4800);

  const auto file = rig.host->startRecording(rig.dir / "takes", std::string("Solo 1"));
  EXPECT_EQ(file, rig.dir / "takes" / "Solo 1.wav");
  const auto status = rig.host->recording();
  EXPECT_TRUE(status.active);
  EXPECT_EQ(status.file, file);

  // Drops the 4800 frames played before the take. Nothing is pumped between starting the take and
  // this call, so frame 0 of both lines up.
  rig.dev->clearOutput();
  rig.play(62);
  ASSERT_EQ(rig.pump(30000), 30000);
  rig.host->midiEvent(Ev{0, EvKind::noteOff, 62, 0});
  ASSERT_EQ(rig.pump(6000), 6000);
  const auto result = rig.host->stopRecording();
  rig.host->midiEvent(Ev{0, EvKind::noteOn, 64, 90});  // after the take
  ASSERT_TRUE(result);
  // 30000 frames with the note held and 6000 after its release.
  EXPECT_EQ(result->seconds, 36000 / 48000.0);
  EXPECT_FALSE(rig.host->recording().active);
  // A second stop has no take to end and returns an empty result.
  EXPECT_FALSE(rig.host->stopRecording());

  const auto take = testing::readTake(file);
  const auto heardL = rig.dev->output(0);
  const auto heardR = rig.dev->output(1);
  ASSERT_EQ(take.left.size(), 36000u);
  ASSERT_EQ(heardL.size(), 36000u);
  double energy = 0;
  for (std::size_t i = 0; i < take.left.size(); ++i) {
    // ASSERT stops at the first differing frame instead of reporting thousands.
    ASSERT_NEAR(take.left[i], heardL[i] * 2, 2e-7) << "frame " << i;
    ASSERT_NEAR(take.right[i], heardR[i] * 2, 2e-7) << "frame " << i;
    energy += static_cast<double>(take.left[i]) * take.left[i];
  }
  EXPECT_GT(std::sqrt(energy / 36000), 0.01) << "the note was recorded";

  ASSERT_TRUE(result->performance);
  std::ifstream in(*result->performance);
  const auto log = parseJson(std::string(std::istreambuf_iterator<char>(in), {}));
  // rig.play() accounts for the breath and note-on entries and the note-off is the third; the note
  // 64 sent after the stop would make a fourth.
  ASSERT_TRUE(log && log->size() == 3) << (log ? log->dump() : "unreadable");
  EXPECT_EQ((*log)[0]["type"], "cc");
  EXPECT_EQ((*log)[1]["type"], "on");
  EXPECT_EQ((*log)[2]["type"], "off");
}

}  // namespace
}  // namespace ondrel
