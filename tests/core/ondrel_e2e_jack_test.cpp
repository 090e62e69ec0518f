// The ondrel program end to end: started on a private dummy JACK server,
// ended by a signal; without audio output; without sound packages.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "common/atomic_file.h"
#include "common/json_read.h"
#include "support/jack_server.h"
#include "support/ondrel_process.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

#ifndef ONDREL_PROGRAM
// The program is built in the default build only.
TEST(OndrelProgram, BuiltInTheDefaultBuildOnly) { GTEST_SKIP(); }
#else

using testing::JackServer;
using testing::OndrelProcess;
using testing::TempDir;

// The program started as a player starts it (no API wait), MIDI quiet.
OndrelProcess::Launch playerLaunch(const TempDir& data) {
  OndrelProcess::Launch launch;
  launch.dataDir = data.path();
  // The tests wait for a line of output or for the exit instead, which also suits launches that
  // end before any API could answer.
  launch.waitForApi = false;
  launch.env["ONDREL_MIDI_BACKEND"] = "none";
  return launch;
}

TEST(OndrelProgram, RunsOnJackUntilASignalAndSavesItsSettings) {
  // One server serves both rounds, but each signal gets its own data folder, so the settings read
  // at the end cannot come from the round before.
  JackServer server;
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir data;
    OndrelProcess::Launch launch = playerLaunch(data);
    launch.args = {"--persist"};
    OndrelProcess ondrel(server, launch);
    // Waits for the style's name in the output, so that the signal meets a program that is up and
    // not one still starting.
    ASSERT_TRUE(ondrel.waitForOutput("Jazz sáng", std::chrono::seconds(60))) << ondrel.output();
    EXPECT_NE(ondrel.output().find("Ondrel: Sax alto"), std::string::npos) << ondrel.output();
    // kill() with pid 0 would signal the test's own process group, and with -1 every process it
    // may reach, so the pid must be positive before it is used.
    ASSERT_GT(ondrel.pid(), 0) << "ended by itself:\n" << ondrel.output();
    ::kill(ondrel.pid(), sig);
    EXPECT_EQ(ondrel.waitExit(std::chrono::seconds(30)), 0) << ondrel.output();
    const auto settings = readFile(data / "support/settings.json");
    ASSERT_TRUE(settings) << sig;
    EXPECT_EQ(parseJson(*settings).value()["profile"], "jazz-bright");
  }
}

TEST(OndrelProgram, WithoutAudioOutputItExits69) {
  TempDir data;
  OndrelProcess::Launch launch = playerLaunch(data);
  // Names a server that does not exist, while JACK_NO_START_SERVER below keeps the JACK library
  // from launching one by itself. Without both, an output might open and the program would keep
  // running until the wait ran out.
  launch.env["JACK_DEFAULT_SERVER"] = "ondrel-no-such-server";
  launch.env["ONDREL_AUDIO_BACKEND"] = "jack";
  launch.env["JACK_NO_START_SERVER"] = "1";
  OndrelProcess ondrel(launch);
  EXPECT_EQ(ondrel.waitExit(std::chrono::seconds(60)), 69) << ondrel.output();
  EXPECT_NE(ondrel.output().find("Ondrel: Không mở được đầu ra âm thanh: "), std::string::npos) << ondrel.output();
}

TEST(OndrelProgram, WithoutSoundPackagesItExits1) {
  TempDir data, empty;
  OndrelProcess::Launch launch = playerLaunch(data);
  // An empty folder as resources leaves no mod to find. The message is matched up to \"trong\", so
  // what follows it is not tested.
  launch.resources = empty.path();
  OndrelProcess ondrel(launch);
  EXPECT_EQ(ondrel.waitExit(std::chrono::seconds(30)), 1) << ondrel.output();
  EXPECT_NE(ondrel.output().find("Ondrel: Không tải được bộ âm thanh sax: không tìm thấy dòng sax nào trong"),
            std::string::npos)
      << ondrel.output();
}

#endif

}  // namespace
}  // namespace ondrel
