/*
 * Turns a stretch of recording with wandering pitch into one whose cycles all have equal length,
 * then optionally levels it. Cycle starts are tracked outward from the loop start by correlation,
 * each search beginning at the mark found before it, so errors add up along the chain. The loop's
 * end is therefore matched once more and the difference spread over the marks. The corrected marks
 * drive a monotone time warp that reads the recording through a windowed sinc. Levelling is a
 * separate step on that output and needs the same preroll and period.
 */
#include "steady_cycles.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "audio_math.h"

namespace ondrel::sfbank {
namespace {

// Sets both the reach of the tap loop and the width of the window in sincAt, so the window falls
// to zero just where the taps end.
constexpr int kSincHalf = 16;

// Normalised correlation of the windows of `len` samples starting at p and q.
double corrAt(std::span<const float> s, std::ptrdiff_t p, std::ptrdiff_t q, std::ptrdiff_t len) {
  double ab = 0, aa = 0, bb = 0;
  for (std::ptrdiff_t i = 0; i < len; ++i) {
    double a = s[static_cast<std::size_t>(p + i)], b = s[static_cast<std::size_t>(q + i)];
    ab += a * b, aa += a * a, bb += b * b;
  }
  // A silent window scores 0 instead of dividing by zero. Indices are not checked here; bestShift
  // checks its whole range first.
  return (aa > 0 && bb > 0) ? ab / std::sqrt(aa * bb) : 0;
}

// The shift d (fractional, about one period) for which the two cycles
// before `mark` and the two before `mark + dir·d` look most alike.
double bestShift(std::span<const float> s, double mark, double period, int dir) {
  // For a period of 100 the windows are 200 samples long and lags 85 to 115 compete; 84 and 116
  // are computed too, as neighbours for the peak fit.
  std::ptrdiff_t len = static_cast<std::ptrdiff_t>(std::lround(2 * period));
  std::ptrdiff_t here = static_cast<std::ptrdiff_t>(std::lround(mark)) - len;
  std::ptrdiff_t lo = static_cast<std::ptrdiff_t>(std::floor(period * 0.85));
  std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(std::ceil(period * 1.15));
  std::ptrdiff_t size = static_cast<std::ptrdiff_t>(s.size());
  if (here < 0 || here + len > size || here + dir * (hi + 1) < 0 || here + dir * (hi + 1) + len > size)
    throw std::invalid_argument("not enough recording around the loop to follow its cycles");
  // Indexed by the lag itself, hence hi + 2 entries. The filler -2 lies below any correlation.
  std::vector<double> c(static_cast<std::size_t>(hi + 2), -2.0);
  std::ptrdiff_t best = lo;
  for (std::ptrdiff_t d = lo - 1; d <= hi + 1; ++d) {
    c[static_cast<std::size_t>(d)] = corrAt(s, here, here + dir * d, len);
    // The two outer lags can't win, so `best` has a neighbour on both sides. On a tie the shorter
    // lag stays.
    if (d >= lo && d <= hi && c[static_cast<std::size_t>(d)] > c[static_cast<std::size_t>(best)]) best = d;
  }
  double ym = c[static_cast<std::size_t>(best - 1)], y0 = c[static_cast<std::size_t>(best)],
         yp = c[static_cast<std::size_t>(best + 1)];
  // Vertex of the parabola through the three scores: 0.90, 0.98, 0.94 give den = -0.12 and frac =
  // 0.17. Without a downward bend there is no peak to refine, and the whole lag is kept.
  double den = ym - 2 * y0 + yp;
  double frac = den < 0 ? std::clamp(0.5 * (ym - yp) / den, -0.5, 0.5) : 0.0;
  return static_cast<double>(best) + frac;
}

// Monotone cubic (Fritsch-Carlson) slopes through (x[i], y[i]).
std::vector<double> pchipSlopes(const std::vector<double>& x, const std::vector<double>& y) {
  std::size_t n = x.size();
  std::vector<double> d(n - 1), m(n);
  for (std::size_t i = 0; i + 1 < n; ++i) d[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  // The harmonic mean of the neighbouring chords, 1.5 for chords 1 and 3, is at most twice the
  // smaller one, which keeps the curve from overshooting. Where the direction turns or a chord is
  // flat, the slope is 0.
  for (std::size_t i = 1; i + 1 < n; ++i) m[i] = (d[i - 1] * d[i] <= 0) ? 0.0 : 2.0 / (1.0 / d[i - 1] + 1.0 / d[i]);
  return m;
}

}  // namespace

double sincAt(std::span<const float> s, double pos) {
  std::ptrdiff_t base = static_cast<std::ptrdiff_t>(std::floor(pos));
  double sum = 0;
  // For pos = 10.25 the taps run from -5 to 26, 16 on each side.
  for (std::ptrdiff_t i = base - kSincHalf + 1; i <= base + kSincHalf; ++i) {
    if (i < 0 || i >= static_cast<std::ptrdiff_t>(s.size())) continue;
    double x = pos - static_cast<double>(i);
    double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    double r = x / kSincHalf;  // Blackman window over ±16 samples
    double w = 0.42 + 0.5 * std::cos(std::numbers::pi * r) + 0.08 * std::cos(2 * std::numbers::pi * r);
    sum += s[static_cast<std::size_t>(i)] * sinc * w;
  }
  return sum;
}

std::vector<double> cycleMarks(std::span<const float> s, double start, double period, int before, int after) {
  std::vector<double> marks(static_cast<std::size_t>(before + after + 1));
  marks[static_cast<std::size_t>(before)] = start;
  // Stays the nominal period for the whole chain, so one badly matched cycle does not shift the
  // search range of the next.
  double p = period;
  for (int j = 1; j <= after; ++j) {
    double d = bestShift(s, marks[static_cast<std::size_t>(before + j - 1)], p, +1);
    marks[static_cast<std::size_t>(before + j)] = marks[static_cast<std::size_t>(before + j - 1)] + d;
  }
  for (int j = 1; j <= before; ++j) {
    double d = bestShift(s, marks[static_cast<std::size_t>(before - j + 1)], p, -1);
    marks[static_cast<std::size_t>(before - j)] = marks[static_cast<std::size_t>(before - j + 1)] - d;
  }
  return marks;
}

std::vector<float> steadyCycles(std::span<const float> s, std::size_t loopStart, std::size_t loopLen, int cycles,
                                std::size_t preroll) {
  if (cycles < 1 || loopLen < 2 || preroll > loopStart || loopStart + loopLen > s.size())
    throw std::invalid_argument("steadyCycles: the loop does not fit the recording");
  const double period = static_cast<double>(loopLen) / cycles;
  // The extra cycle puts a mark ahead of the first output sample: preroll 250 at period 100 gives
  // 4 marks before the start, the earliest at position -400.
  const int before = static_cast<int>(std::ceil(static_cast<double>(preroll) / period)) + 1;
  std::vector<double> marks = cycleMarks(s, static_cast<double>(loopStart), period, before, cycles);

  // Where the k-th cycle ends matters most: there the loop joins its start.
  // Find it once more by matching the stretch before the loop's start, and
  // spread the small drift of following cycle by cycle evenly.
  const std::size_t zero = static_cast<std::size_t>(before);
  const double tracked = marks[zero + static_cast<std::size_t>(cycles)] - static_cast<double>(loopStart);
  std::size_t window = std::min<std::size_t>(loopStart, static_cast<std::size_t>(std::lround(2 * period)));
  double end = static_cast<double>(loopStart) + matchingLag(s, loopStart, window, tracked, period);
  double drift = marks[zero + static_cast<std::size_t>(cycles)] - end;
  // The start mark stays put and the last lands on `end`. With a drift of 4 over 8 cycles, mark 4
  // moves back by 2, and the mark one cycle before the start moves forward by 0.5, the same
  // correction per cycle.
  for (int j = 1; j <= cycles; ++j) marks[zero + static_cast<std::size_t>(j)] -= drift * j / cycles;
  for (int j = 1; j <= before; ++j) marks[zero - static_cast<std::size_t>(j)] += drift * j / cycles;
  for (std::size_t i = 1; i < marks.size(); ++i)
    if (!(marks[i] > marks[i - 1])) throw std::runtime_error("the loop's cycles could not be followed");

  // Loop position of each mark: whole multiples of the steady period.
  std::vector<double> pos(marks.size());
  for (std::size_t i = 0; i < marks.size(); ++i) pos[i] = (static_cast<double>(i) - before) * period;
  return warpAlong(s, pos, marks, -static_cast<double>(preroll), preroll + loopLen);
}

std::vector<float> warpAlong(std::span<const float> s, std::span<const double> pos, std::span<const double> marks,
                             double first, std::size_t count) {
  if (pos.size() < 2 || pos.size() != marks.size()) throw std::invalid_argument("warpAlong: needs two marks or more");
  std::vector<double> x(pos.begin(), pos.end()), y(marks.begin(), marks.end());
  std::vector<double> slope = pchipSlopes(x, y);
  std::vector<float> out(count);
  // Output positions rise, so the segment index only moves forward. It stops at the last piece,
  // which then also serves positions beyond the final mark.
  std::size_t seg = 0;
  for (std::size_t i = 0; i < count; ++i) {
    double t = first + static_cast<double>(i);
    while (seg + 2 < x.size() && t >= x[seg + 1]) ++seg;
    double h = x[seg + 1] - x[seg], u = (t - x[seg]) / h;
    // Hermite weights: u = 0 gives y[seg], u = 1 gives y[seg + 1]. Slopes are per output sample,
    // so they are multiplied by h to fit u.
    double h00 = (1 + 2 * u) * (1 - u) * (1 - u), h10 = u * (1 - u) * (1 - u), h01 = u * u * (3 - 2 * u),
           h11 = u * u * (u - 1);
    double src = h00 * y[seg] + h10 * h * slope[seg] + h01 * y[seg + 1] + h11 * h * slope[seg + 1];
    out[i] = static_cast<float>(sincAt(s, src));
  }
  return out;
}

void levelCycles(std::vector<float>& steady, std::size_t preroll, double period, double sampleRate,
                 double smoothSeconds, double maxDb) {
  // RMS of every whole cycle, counted from the loop's start both ways.
  const double start = static_cast<double>(preroll);
  // With start 250 and period 100 the first whole cycle is -2, beginning at index 50; the partial
  // cycle before it is not measured.
  const int first = -static_cast<int>(std::floor(start / period));
  const int last = static_cast<int>(std::floor((static_cast<double>(steady.size()) - start) / period)) - 1;
  if (last - first < 2) return;
  std::vector<double> centre, level;
  for (int c = first; c <= last; ++c) {
    // Each cycle ends at the rounded index where the next begins, so a fractional period neither
    // skips nor double-counts samples.
    std::size_t b = static_cast<std::size_t>(std::lround(start + c * period));
    std::size_t e = std::min(steady.size(), static_cast<std::size_t>(std::lround(start + (c + 1) * period)));
    double sum = 0;
    for (std::size_t i = b; i < e; ++i) sum += static_cast<double>(steady[i]) * steady[i];
    centre.push_back(start + (c + 0.5) * period);
    level.push_back(std::sqrt(sum / static_cast<double>(std::max<std::size_t>(e - b, 1))));
  }
  // Smoothed over about smoothSeconds (at least a few cycles).
  int half = std::max(2, static_cast<int>(std::lround(smoothSeconds * sampleRate / period / 2)));
  std::vector<double> smooth(level.size());
  for (std::size_t i = 0; i < level.size(); ++i) {
    double sum = 0;
    int count = 0;
    for (int d = -half; d <= half; ++d) {
      std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + d;
      if (j < 0 || j >= static_cast<std::ptrdiff_t>(level.size())) continue;
      sum += level[static_cast<std::size_t>(j)], ++count;
    }
    // Near the ends fewer cycles are in reach; dividing by those present keeps the average from
    // sagging there.
    smooth[i] = sum / count;
  }
  // The level where the loop starts: interpolated at loop position 0.
  auto levelAt = [&](double t) {
    if (t <= centre.front()) return smooth.front();
    if (t >= centre.back()) return smooth.back();
    std::size_t i = static_cast<std::size_t>((t - centre.front()) / period);
    // Keeps i + 1 a valid index if rounding in the division lands on the last centre.
    i = std::min(i, centre.size() - 2);
    double u = (t - centre[i]) / (centre[i + 1] - centre[i]);
    return smooth[i] + (smooth[i + 1] - smooth[i]) * u;
  };
  const double target = levelAt(start);
  // A silent loop start gives no level to aim for, so the samples stay as they are.
  if (!(target > 0)) return;
  const double lo = std::pow(10.0, -maxDb / 20), hi = std::pow(10.0, maxDb / 20);
  for (std::size_t i = 0; i < steady.size(); ++i) {
    // Levels come from the finished `smooth` table, so overwriting samples does not disturb later
    // gains, and interpolation avoids gain steps between cycles. A target of 0.2 over a level of
    // 0.1 gives gain 2, within the 2.82 that 9 dB allows.
    double l = levelAt(static_cast<double>(i));
    double g = l > 0 ? std::clamp(target / l, lo, hi) : 1.0;
    steady[i] = static_cast<float>(steady[i] * g);
  }
}

}  // namespace ondrel::sfbank
