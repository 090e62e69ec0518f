#include "engine/room/room_fx.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>
#include <stdexcept>

#include "engine/room/room_irs.h"

namespace ondrel {

namespace {

// Percent to a factor within [lo, hi]; a value that is not a number counts as 0.
float percentWithin(double pct, double lo, double hi) {
  const double v = pct / 100.0;
  if (std::isnan(v)) return 0.0f;
  return static_cast<float>(std::clamp(v, lo, hi));
}

// The level of the j-th of n frames while a level moves from `from` to `to`.
// Kept inside [0, 1]: rounding at the end of a ramp could otherwise step just
// past 1 or below 0, and the square root of the other side would be NaN.
inline float rampLevel(float from, float to, int j, int n) noexcept {
  const float w = from + static_cast<float>(j) * (to - from) / static_cast<float>(n);
  return std::clamp(w, 0.0f, 1.0f);
}

}  // namespace

RoomFX::RoomFX(double sampleRate)
    : sampleRate_(sampleRate),
      maxDelay_(static_cast<int>(std::floor(1.6 * sampleRate)) + 4),
      lineL_(static_cast<std::size_t>(maxDelay_), 0.0f),
      lineR_(static_cast<std::size_t>(maxDelay_), 0.0f),
      mono_(scratchMax, 0.0f),
      wl_(scratchMax, 0.0f),
      wr_(scratchMax, 0.0f) {}

// Every convolver still held goes with the stage, on the thread releasing it.
RoomFX::~RoomFX() = default;

void RoomFX::setEcho(double timeMs, double feedbackPct, double toneHz, double wetPct) {
  if (echoFinal_.load(std::memory_order_relaxed)) throw std::logic_error("the echo settings are final");
  const double n = std::round(timeMs / 1000.0 * sampleRate_);  // halves away from zero
  double samples = n + 1.0;
  if (std::isnan(samples)) samples = 1.0;
  samples = std::clamp(samples, 1.0, static_cast<double>(std::max(1, maxDelay_ - 1)));
  echoN_.store(static_cast<int>(samples), std::memory_order_relaxed);

  echoFb_.store(percentWithin(feedbackPct, -0.99, 0.99), std::memory_order_relaxed);

  const double fc = std::min(toneHz, 0.49 * sampleRate_);
  const double a = 1.0 - std::exp(-2.0 * std::numbers::pi * fc / sampleRate_);
  echoA_.store(static_cast<float>(a), std::memory_order_relaxed);

  echoWet_.store(percentWithin(wetPct, 0.0, 1.0), std::memory_order_relaxed);
}

void RoomFX::setReverb(const std::string& preset, double wetPct) {
  revWet_.store(percentWithin(wetPct, 0.0, 1.0), std::memory_order_relaxed);
  // The same room again only changes the level, even when its load failed.
  if (preset == preset_) return;
  preset_ = preset;

  std::unique_ptr<Convolver> next;
  try {
    if (ImpulseResponse ir = RoomIRs::shared().ir(preset)) {
      if (std::abs(sampleRate_ - RoomIRs::fileRate) <= 0.5) {
        next = std::make_unique<Convolver>(*ir, ir->size() / 2);
      } else {
        const std::vector<float> resampled = resampleImpulse(*ir, sampleRate_);
        next = std::make_unique<Convolver>(resampled, resampled.size() / 2);
      }
    }
  } catch (const std::exception&) {
    next.reset();  // out of memory: the reverb is off, as without a response
  }

  // Whatever leaves the slots is released here, after the lock, on this thread.
  std::unique_ptr<Convolver> untaken;
  std::unique_ptr<Convolver> done;
  swapLock_.lock();
  untaken = std::move(pending_);
  pending_ = std::move(next);
  hasPending_ = true;
  done = std::move(retired_);
  swapLock_.unlock();
}

void RoomFX::takeHandOver() noexcept {
  if (!swapLock_.try_lock()) return;  // busy: the next call takes it
  if (hasPending_) {
    // retired_ is empty here: the setReverb that filled pending_ emptied it.
    retired_ = std::move(conv_);
    conv_ = std::move(pending_);
    hasPending_ = false;
    cold_ = true;
  }
  swapLock_.unlock();
}

ONDREL_ISA_CLONES
void RoomFX::echo(int n, float* left, float* right) noexcept {
  const int delay = echoN_.load(std::memory_order_relaxed);
  const float fb = echoFb_.load(std::memory_order_relaxed);
  const float a = echoA_.load(std::memory_order_relaxed);
  const float to = echoWet_.load(std::memory_order_relaxed);
  const float from = curEchoWet_;
  if (to == 0.0f && from == 0.0f && echoFinal_.load(std::memory_order_relaxed)) return;
  const bool ramp = from != to;
  const float wetGain = std::sqrt(to);
  const float dryGain = std::sqrt(1.0f - to);

  float* lineL = lineL_.data();
  float* lineR = lineR_.data();
  const int size = maxDelay_;
  int pos = pos_;
  float lpL = lpL_;
  float lpR = lpR_;
  for (int j = 1; j <= n; ++j) {
    int r = pos - delay;
    if (r < 0) r += size;
    lpL += (lineL[r] - lpL) * a;
    lpR += (lineR[r] - lpR) * a;
    const float inL = left[j - 1];
    const float inR = right[j - 1];
    // The line always runs, so echoes under way survive a level at 0.
    lineL[pos] = fb * lpL + inL;
    lineR[pos] = fb * lpR + inR;
    if (ramp) {
      const float w = rampLevel(from, to, j, n);
      if (w > 0.0f) {
        const float gw = std::sqrt(w);
        const float gd = std::sqrt(1.0f - w);
        left[j - 1] = gw * lpL + gd * inL;
        right[j - 1] = gw * lpR + gd * inR;
      }
    } else if (to > 0.0f) {
      left[j - 1] = wetGain * lpL + dryGain * inL;
      right[j - 1] = wetGain * lpR + dryGain * inR;
    }
    if (++pos == size) pos = 0;
  }
  if (std::abs(lpL) < 1e-20f) lpL = 0.0f;
  if (std::abs(lpR) < 1e-20f) lpR = 0.0f;
  pos_ = pos;
  lpL_ = lpL;
  lpR_ = lpR;
  curEchoWet_ = to;
}

void RoomFX::process(int frames, float* left, float* right) noexcept {
  takeHandOver();
  for (int done = 0; done < frames;) {
    const int n = std::min(frames - done, scratchMax);
    echo(n, left + done, right + done);
    reverb(n, left + done, right + done);
    done += n;
  }
}

void RoomFX::reverb(int n, float* left, float* right) noexcept {
  const float to = revWet_.load(std::memory_order_relaxed);
  Convolver* conv = conv_.get();
  if (!conv) {
    curRevWet_ = to;
    cold_ = true;
    return;
  }
  const float from = curRevWet_;
  if (!(to > 0.0f) && !(from > 0.0f)) {
    curRevWet_ = to;
    // Start from silence, not an old tail, when the level comes up again.
    if (!cold_) {
      conv->reset();
      cold_ = true;
    }
    return;
  }
  cold_ = false;

  float* mono = mono_.data();
  float* wl = wl_.data();
  float* wr = wr_.data();
  for (int k = 0; k < n; ++k) mono[k] = (left[k] + right[k]) * 0.5f;
  for (int k = 0; k < n;) {
    const int piece = std::min(n - k, Convolver::B - conv->fill());
    conv->push(mono + k, piece, wl + k, wr + k);
    k += piece;
  }

  if (from != to) {
    for (int j = 1; j <= n; ++j) {
      const float w = rampLevel(from, to, j, n);
      const float gw = std::sqrt(w);
      const float gd = std::sqrt(1.0f - w);
      left[j - 1] = gw * wl[j - 1] + gd * left[j - 1];
      right[j - 1] = gw * wr[j - 1] + gd * right[j - 1];
    }
  } else {
    const float gw = std::sqrt(to);
    const float gd = std::sqrt(1.0f - to);
    for (int k = 0; k < n; ++k) {
      left[k] = gw * wl[k] + gd * left[k];
      right[k] = gw * wr[k] + gd * right[k];
    }
  }
  curRevWet_ = to;
}

std::vector<float> resampleImpulse(std::span<const float> ir, double sampleRate) {
  if (!(sampleRate > 0.0)) return {};
  const std::size_t frames = ir.size() / 2;
  const double f = RoomIRs::fileRate / sampleRate;
  const auto length = static_cast<std::size_t>(static_cast<double>(frames) / f);
  std::vector<float> out(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    const double x = static_cast<double>(i) * f;
    const auto m = std::min(static_cast<std::size_t>(x), frames - 1);
    const double u = x - static_cast<double>(m);
    for (std::size_t c = 0; c < 2; ++c) {
      const double a = ir[2 * m + c];
      const double b = m + 1 < frames ? ir[2 * (m + 1) + c] : 0.0;
      out[2 * i + c] = static_cast<float>(((b - a) * u + a) * f);
    }
  }
  return out;
}

}  // namespace ondrel
