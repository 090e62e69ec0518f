#include "room_design.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ondrel::roomirs {

namespace {

// xorshift64*: small, fast and the same on every machine.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
  double uniform() {  // [0, 1)
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    const std::uint64_t v = state_ * 0x2545F4914F6CDD1Dull;
    return static_cast<double>(v >> 11) * 0x1p-53;
  }
  double gaussian() {  // Box-Muller; one draw after the other, in this order
    const double u1 = 1.0 - uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
  }

 private:
  std::uint64_t state_;
};

double onePoleCoefficient(double hz) { return 1.0 - std::exp(-2.0 * std::numbers::pi * hz / kRate); }

// ln(1000): the amplitude falls by 60 dB over one decay time.
constexpr double kSixtyDb = 6.907755278982137;

std::vector<double> channel(const RoomDesign& room, int frames, int ch) {
  Noise noise(room.seed * 2 + static_cast<std::uint64_t>(ch) + 1);
  std::vector<double> early(static_cast<std::size_t>(frames), 0.0);
  std::vector<double> tail(static_cast<std::size_t>(frames), 0.0);
  const double start = kSkipped + room.preDelayMs * 1e-3 * kRate;

  // Early reflections: sparse taps, later ones weaker, signs at random.
  for (int k = 0; k < room.reflections; ++k) {
    const double where = noise.uniform();
    const double sign = noise.uniform() < 0.5 ? -1.0 : 1.0;
    const double t = start + (k + where) / room.reflections * room.reflectionSpanMs * 1e-3 * kRate;
    const auto f = static_cast<std::size_t>(t);
    if (f >= early.size()) continue;
    const double age = (t - kSkipped) / kRate;
    early[f] += sign * std::exp(-kSixtyDb * age / room.rt60) / (1.0 + 0.5 * k);
  }

  // Tail: white noise split at the crossover, each band with its own decay.
  const double split = onePoleCoefficient(room.crossoverHz);
  const double trebleRt = room.rt60 * room.trebleRatio;
  const double rise = std::max(room.riseMs * 1e-3 * kRate, 1.0);
  double low = 0.0;
  for (int f = static_cast<int>(start); f < frames; ++f) {
    const double n = noise.gaussian();
    low += (n - low) * split;
    const double age = (f - kSkipped) / static_cast<double>(kRate);
    const double grow = 1.0 - std::exp(-(f - start) / rise);
    const double bass = low * std::exp(-kSixtyDb * age / room.rt60);
    const double treble = (n - low) * std::exp(-kSixtyDb * age / trebleRt);
    tail[static_cast<std::size_t>(f)] = grow * (bass + treble);
  }

  auto energy = [](const std::vector<double>& v) {
    double e = 0.0;
    for (double s : v) e += s * s;
    return e;
  };
  const double earlyEnergy = energy(early);
  const double tailEnergy = energy(tail);
  const double earlyGain = earlyEnergy > 0 ? std::sqrt(room.earlyShare / earlyEnergy) : 0.0;
  const double tailGain = tailEnergy > 0 ? std::sqrt((1.0 - room.earlyShare) / tailEnergy) : 0.0;

  // Air: the whole response loses the very top; then a short fade at the end
  // so that cutting the tail does not click.
  std::vector<double> out(static_cast<std::size_t>(frames), 0.0);
  const double air = onePoleCoefficient(room.airHz);
  const int fade = frames / 10;
  double smooth = 0.0;
  for (int f = kSkipped; f < frames; ++f) {
    const auto i = static_cast<std::size_t>(f);
    smooth += (early[i] * earlyGain + tail[i] * tailGain - smooth) * air;
    double v = smooth;
    const int left = frames - 1 - f;
    if (left < fade) v *= 0.5 - 0.5 * std::cos(std::numbers::pi * left / fade);
    out[i] = v;
  }
  const double total = energy(out);
  const double norm = total > 0 ? 1.0 / std::sqrt(total) : 0.0;
  for (double& v : out) v *= norm;
  return out;
}

}  // namespace

const std::vector<RoomDesign>& roomDesigns() {
  static const std::vector<RoomDesign> designs = {
      // name        rt60  treble xover  air      pre refl span  early rise  seed
      {"smallRoom",  0.40, 0.55, 3000, 12000, 1.0, 6, 18, 0.30, 8, 11},
      {"mediumRoom", 0.70, 0.55, 3000, 11000, 2.0, 7, 32, 0.25, 15, 23},
      {"largeRoom",  1.10, 0.50, 2500, 10000, 4.0, 8, 50, 0.22, 25, 37},
      {"mediumHall", 1.80, 0.50, 2500, 9000, 8.0, 8, 70, 0.18, 35, 41},
      {"largeHall",  2.50, 0.45, 2000, 8500, 12.0, 9, 90, 0.15, 50, 53},
      // Dense from the first frame and bright: no sparse reflections.
      {"plate",      2.00, 0.85, 5000, 16000, 0.0, 0, 0, 0.0, 2, 67},
      {"cathedral",  4.00, 0.40, 1800, 7000, 20.0, 10, 140, 0.12, 80, 79},
  };
  return designs;
}

std::vector<float> synthesize(const RoomDesign& room) {
  const int frames = std::min(kSkipped + static_cast<int>(std::lround(1.2 * room.rt60 * kRate)), kMaxFrames);
  const std::vector<double> left = channel(room, frames, 0);
  const std::vector<double> right = channel(room, frames, 1);
  std::vector<float> out(2 * static_cast<std::size_t>(frames));
  for (std::size_t f = 0; f < static_cast<std::size_t>(frames); ++f) {
    out[2 * f] = static_cast<float>(left[f]);
    out[2 * f + 1] = static_cast<float>(right[f]);
  }
  return out;
}

}  // namespace ondrel::roomirs
