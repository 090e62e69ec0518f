#pragma once
// The output's stream on JACK, through the program's own client (the one
// that also holds the MIDI ports when MIDI comes through JACK): output ports
// "outport 0" and "outport 1" (the names RtAudio gave them, so saved
// connections still apply), connected to the server's playback ports,
// rendered in the client's process cycle right after that cycle's MIDI.
//
// Threads: everything but the render runs on the main thread; the renderer
// runs on JACK's real-time thread.

#include <jack/jack.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/rt/realtime.h"
#include "host/audio/audio_device.h"
#include "host/jack/jack_client.h"

namespace ondrel {

// The server's default output: the client of its physical playback ports
// ("system"), how many there are and the server's rate.
struct JackPlayback {
  std::string name;
  std::vector<std::string> ports;
  double rate = 0;
};
// Nothing when the server has no physical playback port.
std::optional<JackPlayback> jackPlayback(jack_client_t* client);

class JackOutput final : private JackClient::Part {
 public:
  // Takes `channels` (1 or 2) output ports of `client` (registered on the
  // first open, the same ones at every later open); throws AudioDeviceError.
  // `renderer` is called from start() on.
  JackOutput(std::shared_ptr<JackClient> client, int channels, AudioRenderer& renderer);
  // Stops rendering; the ports stay on the client, silent.
  ~JackOutput();
  JackOutput(const JackOutput&) = delete;
  JackOutput& operator=(const JackOutput&) = delete;

  // Renders from the next cycle on and connects the ports to `playback`, in
  // order; throws AudioDeviceError when the client cannot run.
  void start(const std::vector<std::string>& playback);
  // Started, and the server still there.
  bool running() const noexcept { return started_ && !client_->serverGone(); }

  int channels() const noexcept { return static_cast<int>(ports_.size()); }
  unsigned periodFrames() const { return client_->periodFrames(); }
  // Frames from a sample written to the ports to its sound at the playback
  // ports (JACK's playback latency of the ports); 0 while unconnected.
  unsigned latencyFrames() const;
  // Xruns the server reported since this output opened.
  std::int64_t xruns() const noexcept { return client_->xruns() - xrunsAtOpen_; }

 private:
  void process(jack_nframes_t frames, bool) noexcept ONDREL_NONBLOCKING override;

  std::shared_ptr<JackClient> client_;
  AudioRenderer& renderer_;
  std::vector<jack_port_t*> ports_;
  bool started_ = false;
  std::int64_t xrunsAtOpen_ = 0;
};

}  // namespace ondrel
