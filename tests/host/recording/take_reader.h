/*
 * Decodes a whole sound file in one read, then splits the interleaved frames into two vectors of
 * equal length, so tests can compare channels by frame index.
 */
#pragma once
// Reads a take back for the tests: its format and its frames as floats.

#include <filesystem>
#include <stdexcept>
#include <vector>

#include <sndfile.h>

namespace ondrel::testing {

inline constexpr float kPcm24Step = 1.0f / 8388608.0f;  // one step of 24-bit PCM

struct ReadTake {
  int format = 0;
  int channels = 0;
  int sampleRate = 0;
  std::vector<float> left, right;
};

inline ReadTake readTake(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) throw std::runtime_error("cannot read " + path.string() + ": " + sf_strerror(nullptr));
  ReadTake t;
  t.format = info.format;
  t.channels = info.channels;
  t.sampleRate = info.samplerate;
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  const sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  // Bounded by the frames actually read, so a short read gives shorter vectors, not trailing
  // zeros.
  for (sf_count_t i = 0; i < got; ++i) {
    t.left.push_back(frames[static_cast<std::size_t>(i * info.channels)]);
    // In stereo, frame 3 sits at indices 6 and 7; a mono file repeats its one channel on the
    // right.
    t.right.push_back(frames[static_cast<std::size_t>(i * info.channels + (info.channels > 1 ? 1 : 0))]);
  }
  return t;
}

}  // namespace ondrel::testing
