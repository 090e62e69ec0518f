#include "attack_pitch.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "steady_cycles.h"

namespace ondrel::sfbank {

namespace {

// 0 up to `from`, 1 from `to`, a raised cosine between.
double ease(double t, double from, double to) {
  if (t <= from) return 0;
  if (t >= to) return 1;
  return 0.5 - 0.5 * std::cos(std::numbers::pi * (t - from) / (to - from));
}

// How far the pitch may stray from the note's at time t.
double funnel(double t, const PitchEase& how) {
  if (t >= how.easeToMs) return 0;
  double f = how.funnelCentsPerMs * (how.easeToMs - t);
  if (t < how.slewFromMs) f += how.earlyCentsPerMs * (how.slewFromMs - t);
  return f;
}

// The cycles of an attack: their bounds in the recording (one more than the
// cycles, whose pitch the step after the last tells), when each sounds (ms
// after the onset) and its pitch (cents from the note's).
struct Cycles {
  std::vector<double> marks, times, cents;
  std::size_t count() const { return times.size(); }
};

// The recording's cycles, followed back from where the tone has settled
// (`anchor`) to just after the onset, matching a cycle needing some three
// periods of recording before it.
Cycles followCycles(std::span<const float> s, double onset, double anchor, double period, double msPerSample) {
  const double earliest = std::max(onset + period, std::ceil(3.5 * period) + 2);
  if (anchor <= earliest + 2 * period) throw std::invalid_argument("easeAttackPitch: the attack is too short");
  const int before = static_cast<int>(std::floor((anchor - earliest) / (1.15 * period)));
  Cycles c;
  c.marks = cycleMarks(s, anchor, period, before, 2);
  const std::size_t count = c.marks.size() - 2;
  // A step between marks is matched on the cycles before it, so it tells the
  // pitch about a cycle earlier: the step after a cycle tells its pitch best.
  for (std::size_t j = 0; j < count; ++j) {
    c.times.push_back(((c.marks[j] + c.marks[j + 1]) / 2 - onset) * msPerSample);
    c.cents.push_back(1200 * std::log2(period / (c.marks[j + 2] - c.marks[j + 1])));
  }
  return c;
}

// Where a crack begins before `end`: the first cycle of four among which two
// or more are far off the note, or three or more far off the cycle before
// (one odd cycle, or the onset still settling, is no crack). The cycle
// count where there is none.
std::size_t firstCrack(const Cycles& c, double end, const PitchEase& how) {
  auto far = [&](std::size_t j) { return j < c.count() && std::abs(c.cents[j]) > how.crackCents; };
  auto jump = [&](std::size_t j) {
    return j > 0 && j < c.count() && std::abs(c.cents[j] - c.cents[j - 1]) > how.crackStepCents;
  };
  for (std::size_t j = 1; j < c.count() && c.marks[j] < end; ++j) {
    if (c.times[j] < how.crackFromMs || !(far(j) || jump(j))) continue;
    int farCount = 0, jumpCount = 0;
    for (std::size_t k = j; k < j + 4; ++k) farCount += far(k), jumpCount += jump(k);
    if (farCount >= 2 || jumpCount >= 3) return j;
  }
  return c.count();
}

// The pitch the ease starts from: smoothed over a few cycles (up to the
// crack) where the recording's own pitch is kept, so the warp adds no
// flutter of its own, then cycle by cycle, so that the recording's flutter
// has gone by the time its scoop is half eased.
std::vector<double> followedCents(const Cycles& c, std::size_t good, const PitchEase& how) {
  std::vector<double> out = c.cents;
  for (std::size_t j = 0; j < good; ++j) {
    double sum = 0, weight = 0;
    for (std::size_t k = j >= 2 ? j - 2 : 0; k <= std::min(good - 1, j + 2); ++k) {
      const double w = 3.0 - std::abs(static_cast<double>(k) - static_cast<double>(j));
      sum += w * c.cents[k], weight += w;
    }
    const double w = ease(c.times[j], how.easeFromMs, (how.easeFromMs + how.easeToMs) / 2);
    out[j] = (1 - w) * sum / weight + w * c.cents[j];
  }
  return out;
}

// s from `start` for `length` samples, each stretch between marks shortened
// or lengthened by as much as its cycle's pitch moves from `from` to `to`.
// A cycle whose pitch stays keeps its length, so up to the first that moves
// the samples are the recording's own.
std::vector<float> warpCycles(std::span<const float> s, std::size_t start, std::size_t length, const Cycles& c,
                              const std::vector<double>& from, const std::vector<double>& to) {
  std::vector<double> pos(c.count() + 1);
  pos[0] = c.marks[0];
  for (std::size_t j = 0; j < c.count(); ++j)
    pos[j + 1] = pos[j] + (c.marks[j + 1] - c.marks[j]) * std::pow(2.0, (from[j] - to[j]) / 1200);
  if (pos.back() < static_cast<double>(start + length))
    throw std::invalid_argument("easeAttackPitch: not enough recording to follow the attack");
  std::size_t kept = 0;
  while (kept < c.count() && from[kept] == to[kept]) ++kept;

  std::vector<float> out(s.begin() + static_cast<std::ptrdiff_t>(start), s.begin() + static_cast<std::ptrdiff_t>(start + length));
  const double firstWarped = std::max(static_cast<double>(start), std::floor(c.marks[kept]));
  const std::size_t at = static_cast<std::size_t>(firstWarped) - start;
  if (at < length) {
    std::vector<float> warped = warpAlong(s, pos, std::span<const double>(c.marks).first(pos.size()), firstWarped, length - at);
    std::copy(warped.begin(), warped.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return out;
}

}  // namespace

std::vector<double> easedCents(std::span<const double> timesMs, std::span<const double> cents, const PitchEase& how) {
  if (timesMs.size() != cents.size()) throw std::invalid_argument("easedCents: one pitch per time");
  std::vector<double> out(cents.size());
  for (std::size_t j = 0; j < cents.size(); ++j) {
    const double t = timesMs[j], cap = funnel(t, how);
    double goal = cents[j] * (1 - ease(t, how.easeFromMs, how.easeToMs));
    if (j > 0 && t >= how.slewFromMs) {
      const double step = how.maxCentsPerMs * (t - timesMs[j - 1]);
      goal = out[j - 1] + std::clamp(goal - out[j - 1], -step, step);
    }
    out[j] = std::clamp(goal, -cap, cap);
  }
  return out;
}

EasedAttack easeAttackPitch(std::span<const float> s, std::size_t onset, std::size_t start, std::size_t keep,
                            std::size_t fade, double period, double sampleRate, const PitchEase& how) {
  if (!(period >= 2) || fade < 1 || start > onset || start + keep + fade > s.size())
    throw std::invalid_argument("easeAttackPitch: the attack does not fit the recording");
  const double msPerSample = 1000.0 / sampleRate, onsetAt = static_cast<double>(onset);
  const double end = static_cast<double>(start + keep + fade);
  const Cycles c = followCycles(s, onsetAt, std::max(onsetAt + (how.easeToMs + 10) / msPerSample, end), period, msPerSample);

  EasedAttack out;
  out.keep = keep, out.fade = fade;
  PitchEase eased = how;
  const std::size_t good = firstCrack(c, end, how);
  if (good < c.count()) {
    // Land as the crack begins, on the note's pitch from where the crossfade does.
    const std::size_t speaks = static_cast<std::size_t>(std::max(c.marks[good], static_cast<double>(start + 2))) - start;
    out.fade = std::max<std::size_t>(1, std::min(fade, speaks / 2));
    out.keep = speaks - out.fade;
    eased.easeToMs = std::min(how.easeToMs, (static_cast<double>(start + out.keep) - onsetAt) * msPerSample);
    eased.easeFromMs = std::min(how.easeFromMs, eased.easeToMs / 2);
    eased.slewFromMs = eased.easeToMs;  // no room to move slowly
  }
  const std::vector<double> followed = followedCents(c, good, eased);
  out.samples = warpCycles(s, start, out.keep + out.fade, c, followed, easedCents(c.times, followed, eased));
  return out;
}

}  // namespace ondrel::sfbank
