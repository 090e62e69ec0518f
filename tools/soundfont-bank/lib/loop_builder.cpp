/*
 * Cuts a recording into an attack and a loop that repeats without a seam, and measures where the
 * attack reaches given levels. The functions share one layout: the attack ends with a tail that
 * runs alongside the loop's first samples, so a player can crossfade between two matching signals.
 * buildAttackAndLoop copies that tail from the recording, landAttack from the finished loop, and
 * filterAttackAndLoop restores it after filtering.
 */
#include "loop_builder.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "layer_tilt.h"

namespace ondrel::sfbank {

namespace {

// loop[j] = body[j], its last x samples fading (raised cosine) into lead[j - (n - x)].
std::vector<float> joinLoop(std::span<const float> body, std::span<const float> lead, std::size_t x) {
  const std::size_t n = body.size();
  std::vector<float> loop(n);
  for (std::size_t j = 0; j < n; ++j) {
    double v = body[j];
    if (j >= n - x) {
      // The lead is the sound that came just before body[0], so fading into it makes the loop's
      // end run on into its start. The weights stop short of 0 and 1: three samples get about
      // 0.15, 0.5 and 0.85.
      double w = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(j - (n - x) + 1) /
                                      static_cast<double>(x + 1));
      v = (1.0 - w) * v + w * lead[j - (n - x)];
    }
    loop[j] = static_cast<float>(v);
  }
  return loop;
}

void checkPlan(std::span<const float> s, const LoopPlan& p) {
  // The lead is read from before loopStart, so the crossfade must fit there. The tail must end
  // before the loop's faded part, or attack and loop would differ: a loop of 1000 with a crossfade
  // of 200 allows a tail of up to 800.
  if (p.loopLen < 2 || p.crossfade > p.loopLen || p.crossfade > p.loopStart || p.loopStart + p.loopLen > s.size() ||
      p.attackStart > p.loopStart || p.attackTail > p.loopLen - p.crossfade)
    throw std::invalid_argument("loop plan does not fit the recording");
}

}  // namespace

AttackAndLoop buildAttackAndLoop(std::span<const float> s, const LoopPlan& p) {
  checkPlan(s, p);
  AttackAndLoop out;
  out.loop = joinLoop(s.subspan(p.loopStart, p.loopLen), s.subspan(p.loopStart - p.crossfade, p.crossfade), p.crossfade);
  out.attack.assign(s.begin() + static_cast<std::ptrdiff_t>(p.attackStart),
                    s.begin() + static_cast<std::ptrdiff_t>(p.loopStart + p.attackTail));
  return out;
}

std::vector<float> joinSteadyLoop(std::span<const float> steady, std::size_t loopLen, std::size_t crossfade) {
  // The stretch holds the lead first and the loop's body right after it, with nothing left over.
  if (loopLen < 2 || crossfade > loopLen || steady.size() != crossfade + loopLen)
    throw std::invalid_argument("steadied stretch does not fit the loop");
  return joinLoop(steady.subspan(crossfade, loopLen), steady.first(crossfade), crossfade);
}

std::vector<float> landAttack(std::span<const float> s, std::size_t attackStart, std::span<const float> loop,
                              double period, const Landing& how, std::size_t tail) {
  const std::size_t n = loop.size();
  const std::size_t x0 = attackStart + how.keep, fade = how.fade;
  if (n < 2 || fade < 1 || tail > n || !(period >= 1) || x0 + fade > s.size())
    throw std::invalid_argument("the attack cannot land in its loop");
  auto ring = [&](std::size_t i) { return loop[i % n]; };

  // The loop position at the fade's start is chosen so that the loop wraps
  // to position 0 some d samples after the settling ends, d within one cycle:
  // the attack then ends one tail later. Of those entries, the one whose tone
  // matches the recording's over the fade wins.
  const std::size_t settled = how.fade + how.settle;  // from x0 on
  const std::size_t cycle = static_cast<std::size_t>(std::ceil(period));
  std::size_t bestD = 0;
  double best = -2;
  for (std::size_t d = 0; d <= cycle; ++d) {
    // Chosen so that entry + settled + d is a multiple of n: with n = 1000, settled = 300 and d =
    // 20 it is 680. The outer remainder turns n itself into 0.
    std::size_t entry = (n - (settled + d) % n) % n;
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < fade; ++i) {
      double a = s[x0 + i], b = ring(entry + i);
      ab += a * b, aa += a * a, bb += b * b;
    }
    double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
    // Only a strictly better match replaces the last, so equal ones keep the smallest d and the
    // shortest attack. Silence scores 0, which still beats the starting -2.
    if (c > best) best = c, bestD = d;
  }
  const std::size_t entry = (n - (settled + bestD) % n) % n;

  // The loop enters at the recording's level over the fade.
  double aa = 0, bb = 0;
  for (std::size_t i = 0; i < fade; ++i) {
    aa += static_cast<double>(s[x0 + i]) * s[x0 + i];
    bb += static_cast<double>(ring(entry + i)) * ring(entry + i);
  }
  // A recording twice as strong as the loop gives 2. The clamp bounds the correction in a
  // near-silent or very loud fade, and a silent loop is left as it is.
  const double level = bb > 0 ? std::clamp(std::sqrt(aa / bb), 0.05, 4.0) : 1.0;

  const std::size_t head = how.keep, wrap = head + settled + bestD;
  std::vector<float> attack(wrap + tail);
  for (std::size_t i = 0; i < head; ++i) attack[i] = s[attackStart + i];
  for (std::size_t i = 0; i < wrap - head; ++i) {
    double g = level;
    // The gain starts from `level`, where the fade left it, and reaches 1 before the loop wraps.
    // With how.settle = 0 this branch is not entered, so nothing is divided by zero.
    if (i >= fade && i < settled) {
      double u = static_cast<double>(i - fade) / static_cast<double>(how.settle);
      g = level + (1.0 - level) * (0.5 - 0.5 * std::cos(std::numbers::pi * u));
    } else if (i >= settled) {
      g = 1.0;
    }
    double v = g * ring(entry + i);
    if (i < fade) {
      // The half-sample offset makes the fade symmetric: two samples get about 0.15 and 0.85.
      double w = 0.5 - 0.5 * std::cos(std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(fade));
      v = (1.0 - w) * s[x0 + i] + w * v;
    }
    attack[head + i] = static_cast<float>(v);
  }
  // The loop itself from its start: the tail the voice crossfades from.
  std::copy(loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(tail), attack.begin() + static_cast<std::ptrdiff_t>(wrap));
  return attack;
}

AttackAndLoop filterAttackAndLoop(const AttackAndLoop& in, std::size_t attackTail, std::span<const float> fir) {
  const std::size_t n = in.loop.size(), alen = in.attack.size(), t = attackTail, m = fir.size() / 2;
  // The filter reaches m samples to each side. It must be shorter than the tail, so that part of
  // the tail sees only loop, and no longer than the loop, so that one copy covers its reach.
  if (fir.size() % 2 == 0 || m >= t || m > n || t > alen || t > n)
    throw std::invalid_argument("filter does not fit the attack and loop");
  // The attack up to its tail, then the loop repeated far enough that the
  // second copy sees loop samples on both sides of the filter.
  const std::size_t head = alen - t;
  std::size_t copies = 3 + m / n;
  // The attack's own tail is left out and the loop's start stands in its place, so the two must
  // already match on input.
  std::vector<float> e(in.attack.begin(), in.attack.begin() + static_cast<std::ptrdiff_t>(head));
  for (std::size_t c = 0; c < copies; ++c) e.insert(e.end(), in.loop.begin(), in.loop.end());
  std::vector<float> y = convolveCentred(e, fir);

  AttackAndLoop out;
  // The second copy has loop on both sides, so its filtered samples repeat as seamlessly as the
  // input did.
  out.loop.assign(y.begin() + static_cast<std::ptrdiff_t>(head + n), y.begin() + static_cast<std::ptrdiff_t>(head + 2 * n));
  out.attack.assign(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(alen));
  // From m on, the filter in the tail touches loop samples only, so the filtered loop's values
  // belong there; copying them removes rounding differences. The first m samples still blend in
  // the attack before the join.
  for (std::size_t j = m; j < t; ++j) out.attack[head + j] = out.loop[j];
  return out;
}

// Returns the start, not the end, of the first window whose RMS is at least `level`, or -1 if
// there is none. Comparing the sum of squares with level² times the window saves a root at each
// step.
std::ptrdiff_t firstReach(std::span<const float> x, std::size_t window, double level) {
  if (window == 0 || x.size() < window) return -1;
  double target = level * level * static_cast<double>(window);
  double sum = 0;
  for (std::size_t i = 0; i < window; ++i) sum += static_cast<double>(x[i]) * x[i];
  for (std::size_t i = 0;; ++i) {
    if (sum >= target) return static_cast<std::ptrdiff_t>(i);
    if (i + window >= x.size()) return -1;
    sum += static_cast<double>(x[i + window]) * x[i + window] - static_cast<double>(x[i]) * x[i];
    // Adding and subtracting squares over a long run can round to slightly below zero.
    if (sum < 0) sum = 0;
  }
}

// Entry k belongs to -30 + 3k dB relative to loopRms, up to ten entries. At 48 kHz the window is
// 120 samples and the zero search reaches back fewer than 480.
std::vector<int> attackCrossings(std::span<const float> attack, double loopRms, double sampleRate, std::size_t limit) {
  std::vector<int> out;
  std::size_t window = std::max<std::size_t>(8, static_cast<std::size_t>(std::lround(0.0025 * sampleRate)));
  std::size_t zeroSearch = static_cast<std::size_t>(std::lround(0.01 * sampleRate));
  for (int db = -30; db <= -3; db += 3) {
    std::ptrdiff_t i = firstReach(attack, window, loopRms * std::pow(10.0, db / 20.0));
    // A level that is not reached rules out the louder ones too, so the list ends early.
    if (i < 0) break;
    std::size_t pos = std::min(static_cast<std::size_t>(i), limit);
    // Start on the rising zero crossing just before, if one is near.
    for (std::size_t back = 0; back < zeroSearch && pos > back; ++back) {
      std::size_t k = pos - back;
      if (attack[k - 1] <= 0.0f && attack[k] > 0.0f) {
        pos = k;
        break;
      }
    }
    // Positions must not decrease from one level to the next.
    if (!out.empty()) pos = std::max(pos, static_cast<std::size_t>(out.back()));
    out.push_back(static_cast<int>(pos));
  }
  return out;
}

}  // namespace ondrel::sfbank
