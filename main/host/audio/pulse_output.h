#pragma once
// What the PulseAudio server (or PipeWire's PulseAudio service) says about
// the default output: RtAudio's PulseAudio back end knows only "the default
// sink", not its name, transport or rate.

#include <chrono>
#include <optional>
#include <string>

namespace ondrel {

struct PulseSink {
  std::string name;          // the sink's identifier, e.g. alsa_output.pci-0000_00_1f.3.analog-stereo
  std::string description;   // what the desktop shows, e.g. "Built-in Audio Analog Stereo"
  bool bluetooth = false;    // its device.bus property is "bluetooth"
  unsigned rate = 0;         // its sample rate
  int channels = 0;
};

// Asks the server once; nothing when no server answers within `timeout`
// (never starts one) or it has no default sink.
std::optional<PulseSink> queryPulseDefaultSink(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(500));

}  // namespace ondrel
