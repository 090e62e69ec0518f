/*
 * Scores how alike two recordings sound in timbre by comparing their long-term average spectra.
 * Each file is mixed to mono, cut into overlapping or adjacent windowed frames, and its power
 * summed over the frames that are loud enough, then gathered into third-octave bands. Band levels
 * are relative to the file's own total, so overall loudness drops out. The root mean square
 * difference between the two sets of levels becomes a score from 0 to 100.
 */
#include "takes/compare/audio_compare.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "common/numbers.h"
#include "engine/fft/real_fft.h"

namespace ondrel {

namespace {

constexpr int kMinFrames = 8192;
constexpr double kSixthOctave = 1.122462048309373;  // 2^(1/6)

// Owns the libsndfile handle and closes it on destruction; copying is disabled because two owners
// would close it twice. Call ok() before readMono, which divides by the channel count and uses the
// handle unchecked.
class SoundFileReader {
 public:
  explicit SoundFileReader(const std::filesystem::path& path) { file_ = sf_open(path.c_str(), SFM_READ, &info_); }
  ~SoundFileReader() {
    if (file_) sf_close(file_);
  }
  SoundFileReader(const SoundFileReader&) = delete;
  SoundFileReader& operator=(const SoundFileReader&) = delete;

  bool ok() const { return file_ != nullptr && info_.channels > 0 && info_.samplerate > 0; }
  const SF_INFO& info() const { return info_; }

  // `frames` frames mixed to mono (each channel divided by the channel
  // count), read in blocks; nothing on a short read.
  std::optional<std::vector<float>> readMono(std::int64_t frames) {
    constexpr std::int64_t kBlock = 8192;
    const auto channels = static_cast<std::size_t>(info_.channels);
    const float scale = 1.0f / static_cast<float>(info_.channels);
    std::vector<float> mono(static_cast<std::size_t>(frames));
    std::vector<float> block(static_cast<std::size_t>(kBlock) * channels);
    for (std::int64_t done = 0; done < frames;) {
      // The last block is shorter when needed: 20000 frames are read as 8192, 8192 and 3616.
      const std::int64_t want = std::min(kBlock, frames - done);
      if (sf_readf_float(file_, block.data(), want) != want) return std::nullopt;
      for (std::int64_t i = 0; i < want; ++i) {
        float sum = 0;
        // Samples are interleaved, so in a stereo file the second channel of frame 3 is at 3 × 2 +
        // 1 = 7.
        for (std::size_t c = 0; c < channels; ++c) sum += block[static_cast<std::size_t>(i) * channels + c] * scale;
        mono[static_cast<std::size_t>(done + i)] = sum;
      }
      done += want;
    }
    return mono;
  }

 private:
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
};

// Squared magnitudes of the windowed 4096-point frames of a signal, one at a
// time, over one set of buffers.
class FramePower {
 public:
  FramePower() : fft_(AudioCompare::kFftSize), frame_(AudioCompare::kFftSize), window_(AudioCompare::kFftSize),
                 re_(static_cast<std::size_t>(fft_.bins())), im_(static_cast<std::size_t>(fft_.bins())),
                 power_(static_cast<std::size_t>(AudioCompare::kFftSize / 2)) {
    for (int n = 0; n < AudioCompare::kFftSize; ++n) {
      window_[static_cast<std::size_t>(n)] = static_cast<float>(
          0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * n / AudioCompare::kFftSize)));
    }
  }

  // Bins 1 … 2047 in power()[1 …]; power()[0] holds DC² + Nyquist², which
  // counts toward the frame's energy but toward no band. Returns the energy.
  double analyse(const float* x) {
    for (std::size_t n = 0; n < frame_.size(); ++n) frame_[n] = x[n] * window_[n];
    fft_.forward(frame_.data(), re_.data(), im_.data());
    const std::size_t half = power_.size();
    // DC and Nyquist have no imaginary part in the transform of a real signal, so the real parts
    // suffice.
    power_[0] = static_cast<double>(re_[0]) * re_[0] + static_cast<double>(re_[half]) * re_[half];
    double energy = power_[0];
    for (std::size_t j = 1; j < half; ++j) {
      power_[j] = static_cast<double>(re_[j]) * re_[j] + static_cast<double>(im_[j]) * im_[j];
      energy += power_[j];
    }
    return energy;
  }

  const std::vector<double>& power() const { return power_; }

 private:
  // Must stay the first member: the sizes of `re_` and `im_` come from fft_.bins(), and members
  // are initialised in declaration order.
  RealFft fft_;
  std::vector<float> frame_, window_, re_, im_;
  std::vector<double> power_;
};

}  // namespace

const AudioCompare::Levels& AudioCompare::bands() {
  static const Levels table = [] {
    Levels t{};
    // Three steps make an octave around 1000 Hz at k = 14: k = 11 gives 500 Hz and k = 17 gives
    // 2000 Hz.
    for (int k = 0; k < kBands; ++k) t[static_cast<std::size_t>(k)] = 1000.0 * std::pow(2.0, (k - 14) / 3.0);
    return t;
  }();
  return table;
}

std::optional<AudioCompare::Levels> AudioCompare::ltas(const std::filesystem::path& file) {
  SoundFileReader reader(file);
  if (!reader.ok()) return std::nullopt;
  const double sr = reader.info().samplerate;
  const auto length = std::min<std::int64_t>(static_cast<std::int64_t>(kMaxSeconds * sr), reader.info().frames);
  // Exactly kMinFrames frames is still too short.
  if (length <= kMinFrames) return std::nullopt;
  const auto signal = reader.readMono(length);
  if (!signal) return std::nullopt;

  // Two passes over the frames: the loudest frame's energy decides which
  // frames count, and keeping every spectrum instead would cost far more
  // memory than the signal.
  FramePower frames;
  std::vector<double> energies;
  for (std::int64_t start = 0; start + kFftSize <= length; start += kHop) {
    energies.push_back(frames.analyse(signal->data() + start));
  }
  const double loudest = energies.empty() ? 0.0 : *std::max_element(energies.begin(), energies.end());
  // Silence has no spectrum to compare. The negated form also turns away NaN, which fails every
  // comparison.
  if (!(loudest > 0)) return std::nullopt;

  std::vector<double> sum(kFftSize / 2, 0.0);
  std::size_t index = 0;
  // The bounds and the hop must match the first pass, or `index` would pick another frame's
  // energy.
  for (std::int64_t start = 0; start + kFftSize <= length; start += kHop, ++index) {
    // A frame below a thousandth of the loudest energy, 30 dB down, is left out so that pauses and
    // fading tails do not colour the average.
    if (!(energies[index] > 0.001 * loudest)) continue;
    frames.analyse(signal->data() + start);
    for (std::size_t j = 1; j < sum.size(); ++j) sum[j] += frames.power()[j];
  }

  // Bin width follows the file's own rate, about 10.77 Hz at 44100, so files of different rates
  // can be compared by frequency.
  const double binHz = sr / kFftSize;
  double total = 0;
  for (std::size_t j = 1; j < sum.size(); ++j) {
    const double f = static_cast<double>(j) * binHz;
    if (f > 100.0 && f < 16000.0) total += sum[j];
  }
  // Keeps the division below defined when nothing lies in the counted range.
  total = std::max(total, 1e-20);

  Levels levels{};
  for (int k = 0; k < kBands; ++k) {
    const double fc = bands()[static_cast<std::size_t>(k)];
    const double lo = fc / kSixthOctave;
    const double hi = fc * kSixthOctave;
    double s = 0;
    for (std::size_t j = 1; j < sum.size(); ++j) {
      const double f = static_cast<double>(j) * binHz;
      // The half-open range keeps a bin on a shared edge out of two bands. The 1000 Hz band runs
      // from about 890.9 to 1122.5 Hz.
      if (f >= lo && f < hi) s += sum[j];
    }
    // A band with a tenth of the total reads -10 dB. The small addend keeps the logarithm finite,
    // putting an empty band at -120 dB.
    levels[static_cast<std::size_t>(k)] = 10.0 * std::log10(s / total + 1e-12);
  }
  return levels;
}

double AudioCompare::distance(const Levels& a, const Levels& b) {
  double squares = 0;
  int n = 0;
  for (int k = 0; k < kBands; ++k) {
    const double fc = bands()[static_cast<std::size_t>(k)];
    // The exact centres are tested, not rounded ones: k = 7 lies at 198.4 Hz and is skipped, so
    // counting starts at 250 Hz with k = 8.
    if (fc < 200.0 || fc > 14000.0) continue;
    const double diff = a[static_cast<std::size_t>(k)] - b[static_cast<std::size_t>(k)];
    squares += diff * diff;
    ++n;
  }
  return std::sqrt(squares / std::max(n, 1));
}

Json AudioCompare::scoreDocument(double d) {
  // A distance of 1 dB or less earns the full 100 and 8 dB or more earns 0; 4.5 dB gives 100 × (1
  // - 3.5 / 7) = 50.
  const double s = 100.0 * (1.0 - (d - 1.0) / 7.0);
  const double score = s >= 100.0 ? 100.0 : roundHalfAway(std::max(s, 0.0));
  Json doc = Json::object();
  doc["aspect"] = "timbre";
  // Rounded to two decimals for display only; the score above uses the unrounded distance.
  doc["ltas_distance_db"] = roundHalfAway(d * 100.0) / 100.0;
  doc["score"] = static_cast<std::int64_t>(score);
  doc["formula"] = "100 × (1 − (d − 1 dB) / 7 dB), kẹp 0–100; d = lệch LTAS 1/3 octave 200 Hz–14 kHz";
  return doc;
}

std::optional<Json> AudioCompare::timbreScore(const std::filesystem::path& real, const std::filesystem::path& sim) {
  const auto a = ltas(real);
  if (!a) return std::nullopt;
  const auto b = ltas(sim);
  if (!b) return std::nullopt;
  return scoreDocument(distance(*a, *b));
}

}  // namespace ondrel
