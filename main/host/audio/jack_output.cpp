#include "host/audio/jack_output.h"

#include <algorithm>

namespace ondrel {

namespace {

constexpr int kMaxChannels = 2;

}  // namespace

std::optional<JackPlayback> jackPlayback(jack_client_t* client) {
  JackPlayback out;
  if (const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
    for (const char** n = names; *n; ++n) out.ports.emplace_back(*n);
    jack_free(names);
  }
  if (out.ports.empty()) return std::nullopt;
  out.name = jackClientOf(out.ports.front());
  out.rate = static_cast<double>(jack_get_sample_rate(client));
  return out;
}

JackOutput::JackOutput(std::shared_ptr<JackClient> client, int channels, AudioRenderer& renderer)
    : client_(std::move(client)), renderer_(renderer) {
  if (!client_ || client_->serverGone()) throw AudioDeviceError("the JACK server is gone");
  xrunsAtOpen_ = client_->xruns();
  const int n = std::clamp(channels, 1, kMaxChannels);
  for (int c = 0; c < n; ++c) {
    const std::string name = "outport " + std::to_string(c);
    // The client keeps its ports: a restart takes the same ones again.
    jack_port_t* port = client_->port(name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, JackClient::Slot::audio);
    if (!port) throw AudioDeviceError("JACK refused the output port \"" + name + "\"");
    ports_.push_back(port);
  }
}

JackOutput::~JackOutput() {
  // The ports stay with the client, silent from the next cycle on, and keep
  // their connections for the next start.
  client_->detach(JackClient::Slot::audio);
}

void JackOutput::start(const std::vector<std::string>& playback) {
  client_->attach(JackClient::Slot::audio, this);
  if (!client_->activate()) {
    client_->detach(JackClient::Slot::audio);
    throw AudioDeviceError("the JACK client could not be activated");
  }
  started_ = true;
  // As RtAudio did: port c to the c-th playback port; a mono output to the first.
  for (std::size_t c = 0; c < ports_.size() && c < playback.size(); ++c)
    jack_connect(client_->handle(), jack_port_name(ports_[c]), playback[c].c_str());
}

unsigned JackOutput::latencyFrames() const {
  jack_nframes_t worst = 0;
  for (jack_port_t* p : ports_) {
    jack_latency_range_t range{};
    jack_port_get_latency_range(p, JackPlaybackLatency, &range);
    worst = std::max(worst, range.max);
  }
  return worst;
}

void JackOutput::process(jack_nframes_t frames, bool) noexcept {
  float* channels[kMaxChannels] = {};
  const int n = static_cast<int>(ports_.size());
  for (int c = 0; c < n; ++c) channels[c] = static_cast<float*>(jack_port_get_buffer(ports_[static_cast<std::size_t>(c)], frames));
  renderer_.renderAudio(static_cast<int>(frames), channels, n);
}

}  // namespace ondrel
