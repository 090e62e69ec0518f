#pragma once
// The audio file of a take: a new RIFF WAVE file, 24-bit signed PCM,
// little-endian, written from interleaved float frames. Samples beyond full
// scale are clipped rather than wrapped.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace ondrel {

// Where the writer thread puts the take's frames. The file implementation is
// below; tests put failing sinks in its place.
class TakeSink {
 public:
  virtual ~TakeSink() = default;
  // Appends `frames` interleaved frames; false when they could not be written.
  virtual bool write(const float* interleaved, std::int64_t frames) = 0;
  // Completes the header and closes the file; false when that failed.
  virtual bool finish() = 0;
};

struct OpenedTake {
  std::filesystem::path path;
  std::unique_ptr<TakeSink> sink;
};

// Creates <folder>/<base>.wav, or <base>-2.wav, -3 ... when taken, never
// opening an existing file. Throws std::system_error when the file cannot be
// created or no free name is found, std::runtime_error when the audio writer
// refuses the format; nothing is left behind then.
OpenedTake createTakeFile(const std::filesystem::path& folder, const std::string& base, double sampleRate,
                          int channels);

}  // namespace ondrel
