// The output device on a private JACK server (dummy driver): every look at
// JACK opens a client of its own, so a start reuses one look, begun when the
// device is made, for the output's name, its rate and the open, and a closed
// stream looks again.
// A client of the test counts the clients the server sees open.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "host/audio/rtaudio_device.h"
#include "support/jack_server.h"

namespace ondrel::testing {
namespace {

using namespace std::chrono_literals;

struct NoRender final : AudioRenderer {
  void renderAudio(int, float* const*, int) noexcept override {}
};

// Counts the clients that open on the server, other than its own markers.
class ClientCounter {
 public:
  ClientCounter() {
    jack_status_t status{};
    client_ = jack_client_open("counter", JackNoStartServer, &status);
    if (!client_) throw std::runtime_error("the counting client did not open");
    jack_set_client_registration_callback(client_, &ClientCounter::registered, this);
    jack_activate(client_);
  }
  ~ClientCounter() { jack_client_close(client_); }

  // Clients opened since the last call. A marker client opened and closed
  // after them is seen last: the server reports in order.
  int opened() {
    const std::string marker = "marker" + std::to_string(++markers_);
    jack_status_t status{};
    jack_client_t* m = jack_client_open(marker.c_str(), JackNoStartServer, &status);
    if (!m) throw std::runtime_error("the marker client did not open");
    jack_client_close(m);
    std::unique_lock lock(lock_);
    if (!seen_.wait_for(lock, 30s, [&] { return lastGone_ == marker; })) throw std::runtime_error("no marker");
    return std::exchange(opened_, 0);
  }

  // Waits until some client has opened since the last count.
  bool waitForOne() {
    std::unique_lock lock(lock_);
    return seen_.wait_for(lock, 30s, [&] { return opened_ > 0; });
  }

 private:
  static void registered(const char* name, int opened, void* self) {
    auto* c = static_cast<ClientCounter*>(self);
    const std::string n = name;
    std::lock_guard lock(c->lock_);
    if (n.starts_with("marker")) {
      if (!opened) c->lastGone_ = n;
      c->seen_.notify_all();
    } else if (opened) {
      ++c->opened_;
      c->seen_.notify_all();
    }
  }

  jack_client_t* client_ = nullptr;
  std::mutex lock_;
  std::condition_variable seen_;
  int opened_ = 0;
  std::string lastGone_;
  int markers_ = 0;
};

TEST(RtAudioDeviceOnJack, AStartLooksOnceAndAClosedStreamLooksAgain) {
  JackServer server;
  server.makeDefault();
  setenv("ONDREL_AUDIO_BACKEND", "jack", 1);
  {
    std::optional<ClientCounter> counting(std::in_place);
    ClientCounter& counter = *counting;
    RtAudioDevice device;
    NoRender r;

    // Asked nothing yet, it looks on its own (while the program loads its
    // sound); the first question takes that look.
    ASSERT_TRUE(counter.waitForOne());
    EXPECT_EQ(device.defaultOutputInfo().name, "system");
    EXPECT_GT(counter.opened(), 0);
    // The rate and the open's choice of device come from that look.
    EXPECT_EQ(device.defaultOutputRate(), JackServer::kSampleRate);
    EXPECT_EQ(counter.opened(), 0);
    device.open(JackServer::kSampleRate, JackServer::kPeriod, r);
    EXPECT_EQ(device.backend(), AudioBackend::jack);
    EXPECT_EQ(device.channelCount(), 2);
    EXPECT_EQ(device.defaultOutputInfo().name, "system");
    device.start();
    EXPECT_TRUE(device.isRunning());
    counter.opened();

    // After the stream closes, the next question is a new look.
    device.stop();
    EXPECT_EQ(device.defaultOutputRate(), JackServer::kSampleRate);
    EXPECT_GT(counter.opened(), 0);

    // A look that found the server is not trusted once it is gone: the open
    // fails with JACK's reason instead of using a stale device. (Our own
    // client goes first: libjack cannot close a client of a dead server.)
    counting.reset();
    server.kill();
    try {
      device.open(JackServer::kSampleRate, JackServer::kPeriod, r);
      ADD_FAILURE() << "opened without a server";
    } catch (const AudioDeviceError& e) {
      std::string why = e.what();
      std::transform(why.begin(), why.end(), why.begin(), [](unsigned char c) { return std::tolower(c); });
      EXPECT_NE(why.find("jack"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(device.isRunning());
  }
  unsetenv("ONDREL_AUDIO_BACKEND");
}

}  // namespace
}  // namespace ondrel::testing
