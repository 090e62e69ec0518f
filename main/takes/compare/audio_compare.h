#pragma once
// The timbre score: how close the tone colour of a rendered phrase is to a
// recording of the same phrase, from their long-term average spectra (LTAS)
// in third-octave bands, each relative to its own total energy, so loudness,
// length and small timing differences do not count. Stateless and
// reentrant: any thread, several at once; it only reads files.

#include <array>
#include <filesystem>
#include <optional>

#include "common/json_read.h"

namespace ondrel {

class AudioCompare {
 public:
  static constexpr int kBands = 26;
  static constexpr int kFftSize = 4096;
  static constexpr int kHop = 2048;
  static constexpr double kMaxSeconds = 120;  // only the start of a file counts

  using Levels = std::array<double, kBands>;

  AudioCompare() = delete;

  // Band centres 1000 × 2^((k − 14) / 3) Hz, k = 0 … 25.
  static const Levels& bands();

  // Band levels in dB relative to the energy between 100 Hz and 16 kHz;
  // nothing for a file that cannot be read, holds 8192 frames or fewer, or is
  // silent. Reads at most 120 s, mixed to mono while reading.
  static std::optional<Levels> ltas(const std::filesystem::path& file);

  // RMS difference of two LTAS over the bands centred between 200 Hz and
  // 14 kHz, in dB.
  static double distance(const Levels& a, const Levels& b);

  // The score document for a distance: aspect, ltas_distance_db, score, formula.
  static Json scoreDocument(double distanceDb);

  // Nothing when either file gives no LTAS.
  static std::optional<Json> timbreScore(const std::filesystem::path& real, const std::filesystem::path& sim);
};

}  // namespace ondrel
