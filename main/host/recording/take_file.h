#pragma once
// The audio file of a take: a new WAVE file, 24-bit signed PCM,
// little-endian, written from interleaved float frames; past 4 GiB it becomes
// an RF64 file, whose sizes have 64 bits. The header follows the data about
// once a second, so a take cut off by a crash keeps all but its last second.
// Samples beyond full scale are clipped rather than wrapped.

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
  // Why the first write or the finish failed, when the sink knows; empty
  // otherwise. Read once the writes are over.
  virtual std::string error() const { return {}; }
};

struct OpenedTake {
  std::filesystem::path path;
  std::unique_ptr<TakeSink> sink;
};

// How a take's file is named from its base: the first free of <base>.wav,
// <base>-2.wav, -3 ..., or exactly <base>.wav (a capture's audio, whose base
// its other files already carry).
enum class TakeNaming { nextFree, exact };

// Creates <folder>/<base>.wav, or <base>-2.wav, -3 ... when taken (exactly
// <base>.wav with TakeNaming::exact), never opening an existing file. Throws
// std::system_error when the file cannot be created or no free name is found
// (EEXIST), std::runtime_error when the audio writer refuses the format;
// nothing is left behind then.
OpenedTake createTakeFile(const std::filesystem::path& folder, const std::string& base, double sampleRate,
                          int channels, TakeNaming naming = TakeNaming::nextFree);

}  // namespace ondrel
