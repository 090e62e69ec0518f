/*
 * Corrects a row of notes so that their spectra change smoothly from one to the next.
 * measureColour turns a loop into a mean power spectrum; evenRange reads a broad envelope from it
 * on a shared logarithmic grid, runs smoothAcrossRange over the notes one frequency at a time, and
 * turns the distance from note to curve into a limited SpectralGain. NaN marks a missing value
 * from envelopeDb onwards, until fillGaps removes it ahead of smoothing. Distance between notes is
 * distance between indices, so notes must be passed in range order.
 */
#include "range_evener.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "audio_math.h"
#include "fft_buffers.h"

namespace ondrel::sfbank {

namespace {

constexpr std::size_t kWindow = 2048;
constexpr double kLowHz = 50, kHighHz = 10000;
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Falls from 1 at u = 0 to 0 at |u| = 1; u = 0.5 gives (1 - 0.125)³, about 0.67.
double tricube(double u) {
  u = std::abs(u);
  if (u >= 1) return 0;
  double v = 1 - u * u * u;
  return v * v * v;
}

double bisquare(double u) {
  u = std::abs(u);
  if (u >= 1) return 0;
  double v = 1 - u * u;
  return v * v;
}

// Takes a copy because sorting reorders it. The list must not be empty, and must hold no NaN,
// which would break the sort's ordering.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// Power of each harmonic of the colour, with the noise within half a harmonic
// of it, up to the highest whose band fits below the analysis' Nyquist.
std::vector<double> harmonicPower(const ToneColour& c) {
  std::vector<double> out;
  const double nyquist = c.binHz * static_cast<double>(c.power.size() - 1);
  // f0 must be above zero, or this loop would not end.
  for (int h = 1; (h + 0.5) * c.f0 < nyquist; ++h) {
    // Rounding both edges up makes one band's end the next one's start, so no bin is counted
    // twice. With f0 = 100 and bins of 23.4375 Hz, harmonic 1 spans 50 to 150 Hz: bins 3 to 6.
    const auto lo = static_cast<std::size_t>(std::ceil((h - 0.5) * c.f0 / c.binHz));
    const auto hi = static_cast<std::size_t>(std::ceil((h + 0.5) * c.f0 / c.binHz));
    double p = 0;
    for (std::size_t b = lo; b < hi && b < c.power.size(); ++b) p += c.power[b];
    // Pushed even when the band is empty, so that index h - 1 stays harmonic h.
    out.push_back(p);
  }
  return out;
}

// The level of the colour (dB of its total power) with `gain` applied, less
// its level as it is.
double gainOnLevel(const ToneColour& c, const SpectralGain& gain) {
  double before = 0, after = 0;
  for (std::size_t b = 0; b < c.power.size(); ++b) {
    before += c.power[b];
    after += c.power[b] * std::pow(10.0, gain.at(static_cast<double>(b) * c.binHz) / 10);
  }
  // The spectrum's scale cancels in the ratio. A silent colour has no ratio and reports no change.
  return before > 0 && after > 0 ? 10 * std::log10(after / before) : 0;
}

// Holds the first and last values over the NaNs before and after them, and
// joins values across NaNs between them by straight lines.
void fillGaps(std::vector<double>& v) {
  // Signed, so that -1 can mean "no value seen yet". {NaN, 2, NaN, NaN, 8, NaN} becomes {2, 2, 4,
  // 6, 8, 8}.
  std::ptrdiff_t last = -1;
  const auto n = static_cast<std::ptrdiff_t>(v.size());
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (std::isnan(v[static_cast<std::size_t>(i)])) continue;
    if (last < 0) {
      for (std::ptrdiff_t j = 0; j < i; ++j) v[static_cast<std::size_t>(j)] = v[static_cast<std::size_t>(i)];
    } else {
      for (std::ptrdiff_t j = last + 1; j < i; ++j) {
        double u = static_cast<double>(j - last) / static_cast<double>(i - last);
        v[static_cast<std::size_t>(j)] = (1 - u) * v[static_cast<std::size_t>(last)] + u * v[static_cast<std::size_t>(i)];
      }
    }
    last = i;
  }
  // Nothing was measured at all: zeros, which evenRange then applies as no correction.
  if (last < 0) {
    std::fill(v.begin(), v.end(), 0.0);
    return;
  }
  for (std::ptrdiff_t j = last + 1; j < n; ++j) v[static_cast<std::size_t>(j)] = v[static_cast<std::size_t>(last)];
}

// Triangular smoothing over ±reach points (the ends weigh only what exists).
std::vector<double> smoothPoints(const std::vector<double>& v, int reach) {
  if (reach < 1) return v;
  const int n = static_cast<int>(v.size());
  std::vector<double> out(v.size());
  for (int i = 0; i < n; ++i) {
    double sum = 0, weight = 0;
    for (int d = -reach; d <= reach; ++d) {
      if (i + d < 0 || i + d >= n) continue;
      // A reach of 2 weighs the points 1, 2, 3, 2, 1. Dividing by the weights actually used keeps
      // a constant curve constant up to its ends.
      double w = reach + 1 - std::abs(d);
      sum += w * v[static_cast<std::size_t>(i + d)], weight += w;
    }
    out[static_cast<std::size_t>(i)] = sum / weight;
  }
  return out;
}

}  // namespace

ToneColour measureColour(std::span<const float> loop, double f0, double sampleRate) {
  // Written as negations so that NaN is refused along with zero and negative values.
  if (loop.empty() || !(f0 > 0) || !(sampleRate > 0)) throw std::invalid_argument("measureColour: no tone");
  ToneColour c;
  c.f0 = f0;
  c.levelDb = dbOf(rms(loop));
  c.binHz = sampleRate / static_cast<double>(kWindow);
  const std::size_t bins = kWindow / 2 + 1, n = loop.size(), hop = kWindow / 4;
  c.power.assign(bins, 0.0);
  RealBuf time(kWindow);
  ComplexBuf freq(bins);
  // The plan is bound to these two buffers, so each frame is written into the same `time` and read
  // back from the same `freq`.
  FftPlan forward = forwardPlan(kWindow, time.p, freq.p);
  // Windows around the ring, so a loop shorter than one window counts too.
  const std::size_t frames = std::max<std::size_t>(1, (n + hop - 1) / hop);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t i = 0; i < kWindow; ++i) {
      double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) / kWindow);
      // The index wraps at the loop's end: a loop of 1000 samples gives two frames, starting at 0
      // and 512, each going round it more than twice.
      time.p[i] = static_cast<float>(w * loop[(f * hop + i) % n]);
    }
    forward.run();
    for (std::size_t b = 0; b < bins; ++b) {
      const double re = freq.p[b][0], im = freq.p[b][1];
      // Averaged over frames but not normalised for loudness, so a quieter note also has a lower
      // envelope and evenRange's gain makes up level as well as colour.
      c.power[b] += (re * re + im * im) / static_cast<double>(frames);
    }
  }
  return c;
}

double SpectralGain::at(double f) const {
  if (hz.empty()) return 0;
  if (f <= hz.front()) return db.front();
  if (f >= hz.back()) return db.back();
  // The first point above f. The two returns before it keep i between 1 and the last index,
  // provided `hz` ascends. Halfway in octaves between 0 dB at 1000 Hz and 6 dB at 2000 Hz, at
  // about 1414 Hz, the result is 3 dB.
  std::size_t i = static_cast<std::size_t>(std::upper_bound(hz.begin(), hz.end(), f) - hz.begin());
  const double u = std::log2(f / hz[i - 1]) / std::log2(hz[i] / hz[i - 1]);
  return db[i - 1] + u * (db[i] - db[i - 1]);
}

bool SpectralGain::flat() const {
  return std::all_of(db.begin(), db.end(), [](double v) { return v == 0; });
}

double centroidHz(const ToneColour& colour, const SpectralGain& gain) {
  double weighted = 0, total = 0;
  // Truncation may take in a bin just under the limit: with 23.4375 Hz bins, 50 Hz gives bin 2, at
  // 46.875 Hz.
  const auto lo = static_cast<std::size_t>(kLowHz / colour.binHz);
  const auto hi = std::min(colour.power.size() - 1, static_cast<std::size_t>(kHighHz / colour.binHz));
  for (std::size_t b = lo; b <= hi; ++b) {
    const double f = static_cast<double>(b) * colour.binHz;
    const double p = colour.power[b] * std::pow(10.0, gain.at(f) / 10);
    weighted += p * f, total += p;
  }
  return total > 0 ? weighted / total : 0;
}

std::vector<double> envelopeDb(const ToneColour& colour, std::span<const double> hz, double widthOctaves) {
  const std::vector<double> power = harmonicPower(colour);
  std::vector<double> out(hz.size(), kNone);
  for (std::size_t i = 0; i < hz.size(); ++i) {
    // Harmonics within half the width either side, weighed by a raised
    // cosine over octaves; none there, no value.
    double sum = 0, weight = 0;
    for (std::size_t h = 0; h < power.size(); ++h) {
      // Distance in half-widths. For f0 = 100, hz = 200 and a width of one octave, harmonic 2 has
      // d = 0, while harmonic 3 has d of about 1.17 and is left out.
      const double d = std::log2(static_cast<double>(h + 1) * colour.f0 / hz[i]) / (widthOctaves / 2);
      if (std::abs(d) >= 1) continue;
      const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * d);
      sum += w * power[h], weight += w;
    }
    // A lone harmonic at the window's edge is too little to go by: it must lie within two thirds
    // of the half-width, where its weight is 0.25. The test on `sum` keeps zero power out of the
    // logarithm.
    if (weight > 0.25 && sum > 0) out[i] = 10 * std::log10(sum / weight);
  }
  return out;
}

std::vector<double> smoothAcrossRange(std::span<const double> values, double reach, int robustPasses) {
  const std::size_t n = values.size();
  if (!(reach > 0)) throw std::invalid_argument("smoothAcrossRange: reach must be positive");
  std::vector<double> fit(n, kNone), robust(n, 1.0);
  for (std::size_t j = 0; j < n; ++j)
    if (std::isnan(values[j])) robust[j] = 0;
  // Every fit takes in as many notes as one in the middle of the range: near
  // the ends its window reaches further inwards, so the curve does not just
  // follow the last few notes.
  const std::size_t wanted = static_cast<std::size_t>(2 * std::floor(reach)) + 1;
  std::vector<double> span(n, reach + 1);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> distance;
    for (std::size_t j = 0; j < n; ++j)
      if (!std::isnan(values[j])) distance.push_back(std::abs(static_cast<double>(j) - static_cast<double>(i)));
    std::sort(distance.begin(), distance.end());
    if (distance.size() >= wanted) span[i] = std::max(span[i], distance[wanted - 1] + 1);
  }
  for (int pass = 0; pass <= robustPasses; ++pass) {
    for (std::size_t i = 0; i < n; ++i) {
      double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
      for (std::size_t j = 0; j < n; ++j) {
        const double w = robust[j] * tricube((static_cast<double>(j) - static_cast<double>(i)) / span[i]);
        // Missing notes have a robust weight of 0 and leave here, before their NaN can enter the
        // sums.
        if (!(w > 0)) continue;
        const double x = static_cast<double>(j) - static_cast<double>(i);
        sw += w, sx += w * x, sy += w * values[j], sxx += w * x * x, sxy += w * x * values[j];
      }
      // No note carries weight in this window, so the note keeps its own value, which may be NaN.
      if (!(sw > 0)) {
        fit[i] = values[i];
        continue;
      }
      // Relative to sw² this is the weighted variance of x; it vanishes when a single note carries
      // the weight.
      const double den = sw * sxx - sx * sx;
      // The line's value at the note itself (x = 0); the weighted mean where
      // the weights leave no slope to find.
      fit[i] = den > 1e-9 * sw * sw ? (sy * sxx - sx * sxy) / den : sy / sw;
    }
    // The last fit needs no new weights, so 2 robust passes make 3 fits.
    if (pass == robustPasses) break;
    std::vector<double> off;
    for (std::size_t j = 0; j < n; ++j)
      if (!std::isnan(values[j])) off.push_back(std::abs(values[j] - fit[j]));
    if (off.empty()) break;
    // With a median deviation of 0.5 dB the scale is 3 dB: a note 1.5 dB off gets weight 0.5625,
    // one 3 dB off gets 0. A zero median would divide by zero, so the weights then go back to 1.
    const double scale = 6 * median(off);
    for (std::size_t j = 0; j < n; ++j)
      if (!std::isnan(values[j])) robust[j] = scale > 0 ? bisquare((values[j] - fit[j]) / scale) : 1.0;
  }
  return fit;
}

std::vector<NoteEvening> evenRange(std::span<const ToneColour> notes, const EveningRecipe& recipe) {
  if (!(recipe.lowHz > 0) || !(recipe.highHz > recipe.lowHz) || recipe.pointsPerOctave < 1)
    throw std::invalid_argument("evenRange: no frequencies to compare");
  std::vector<double> grid;
  // The small margin keeps a last point that repeated multiplication has pushed just past highHz.
  // The defaults give 46 points, from 62.5 to about 11314 Hz.
  for (double f = recipe.lowHz; f <= recipe.highHz * 1.0001; f *= std::pow(2.0, 1.0 / recipe.pointsPerOctave))
    grid.push_back(f);

  // Envelopes note by note, then the curve at each frequency across notes.
  std::vector<std::vector<double>> envelope;
  for (const ToneColour& c : notes) envelope.push_back(envelopeDb(c, grid, recipe.envelopeOctaves));
  std::vector<std::vector<double>> target(notes.size(), std::vector<double>(grid.size()));
  std::vector<double> across(notes.size());
  for (std::size_t g = 0; g < grid.size(); ++g) {
    for (std::size_t i = 0; i < notes.size(); ++i) across[i] = envelope[i][g];
    std::vector<double> curve = smoothAcrossRange(across, recipe.reachNotes, recipe.robustPasses);
    for (std::size_t i = 0; i < notes.size(); ++i) target[i][g] = curve[i];
  }

  const int reach = static_cast<int>(std::lround(recipe.smoothOctaves * recipe.pointsPerOctave));
  std::vector<NoteEvening> out(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // Curve minus note, so a note 3 dB under the curve gets +3. Points without an envelope stay
    // NaN for fillGaps to bridge.
    std::vector<double> gap(grid.size(), kNone);
    for (std::size_t g = 0; g < grid.size(); ++g)
      if (!std::isnan(envelope[i][g])) gap[g] = target[i][g] - envelope[i][g];
    fillGaps(gap);
    std::vector<double> gain = smoothPoints(gap, reach);
    // Clamped after smoothing, so the limit holds for the final gain; limitDb must not be
    // negative.
    for (double& v : gain) v = std::clamp(v, -recipe.limitDb, recipe.limitDb);
    NoteEvening& e = out[i];
    e.gain = SpectralGain{grid, gain};
    // The level follows from the equalisation: a loop at -20 dB whose power the gain raises by 1.5
    // dB is to end at -18.5 dB.
    e.levelDb = notes[i].levelDb + gainOnLevel(notes[i], e.gain);
    e.centroidHz = centroidHz(notes[i]);
    e.evenedHz = centroidHz(notes[i], e.gain);
  }
  return out;
}

}  // namespace ondrel::sfbank
