/*
 * Checks which back ends are tried and in what order, and what a device reports when the one back
 * end it may use has no server to connect to.
 */
#include "host/audio/rtaudio_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace ondrel {
namespace {

struct NoRender final : AudioRenderer {
  void renderAudio(int, float* const*, int) noexcept override {}
};

TEST(RtAudioDevice, BackEndOrderAndItsOverride) {
  using B = AudioBackend;
  EXPECT_EQ(audioBackendOrder(nullptr), (std::vector<B>{B::jack, B::pulse, B::alsa}));
  // Naming pulse or alsa leaves that back end alone in the list; a name not among the three, such
  // as coreaudio, gives the full order.
  EXPECT_EQ(audioBackendOrder("pulse"), (std::vector<B>{B::pulse}));
  EXPECT_EQ(audioBackendOrder("alsa"), (std::vector<B>{B::alsa}));
  EXPECT_EQ(audioBackendOrder("coreaudio"), (std::vector<B>{B::jack, B::pulse, B::alsa}));
}

// No JACK server by that name: opening fails with a clear error, nothing runs.
TEST(RtAudioDevice, OpeningWithoutAServerFailsCleanly) {
  setenv("JACK_DEFAULT_SERVER", "ondrel-no-such-server", 1);
  setenv("ONDREL_AUDIO_BACKEND", "jack", 1);
  {
    // The inner scope destroys the device while both variables are still set.
    RtAudioDevice device;
    NoRender r;
    EXPECT_EQ(device.backend(), AudioBackend::jack);
    EXPECT_EQ(device.defaultOutputRate(), 0);
    EXPECT_FALSE(device.defaultOutputInfo().bluetooth);
    try {
      device.open(48000, 128, r);
      FAIL() << "opened without a server";
    } catch (const AudioDeviceError& e) {
      EXPECT_NE(std::string(e.what()).find("JACK"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(device.isRunning());
    EXPECT_EQ(device.bufferFrames(), 0u);
    // Without an open stream start throws, but stop must return quietly.
    EXPECT_THROW(device.start(), AudioDeviceError);
    device.stop();
  }
  unsetenv("ONDREL_AUDIO_BACKEND");
  unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
}  // namespace ondrel
