#pragma once
// The format every node of the output graph passes on: deinterleaved 32-bit
// float samples, one buffer per channel.

namespace ondrel {

struct StreamFormat {
  double sampleRate = 48000;
  int channels = 2;

  friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

}  // namespace ondrel
