#include "engine/room/convolver.h"

#include <algorithm>
#include <cstring>

namespace ondrel {

namespace {

int partitionCount(std::size_t frames) {
  if (frames <= static_cast<std::size_t>(Convolver::B)) return 1;
  return static_cast<int>((frames - 1) / Convolver::B);
}

std::size_t spectraSize(int partitions, int stride) {
  return static_cast<std::size_t>(partitions) * static_cast<std::size_t>(stride);
}

// y += x * h over one partition, bin by bin, for both output channels at once
// so that each input spectrum is loaded once. Separate arrays, a constant trip
// count and no aliasing let the compiler vectorise it; every bin still sums
// its partitions in the same order, so the result does not depend on that.
template <int Count>
inline void multiplyAccumulate(const float* __restrict xr, const float* __restrict xi,
                               const float* __restrict hrL, const float* __restrict hiL,
                               const float* __restrict hrR, const float* __restrict hiR,
                               float* __restrict yrL, float* __restrict yiL,
                               float* __restrict yrR, float* __restrict yiR) noexcept {
  for (int k = 0; k < Count; ++k) {
    const float a = xr[k];
    const float b = xi[k];
    yrL[k] += a * hrL[k] - b * hiL[k];
    yiL[k] += a * hiL[k] + b * hrL[k];
    yrR[k] += a * hrR[k] - b * hiR[k];
    yiR[k] += a * hiR[k] + b * hrR[k];
  }
}

}  // namespace

Convolver::Convolver(std::span<const float> ir, std::size_t frames)
    : P_(partitionCount(frames)),
      fft_(N),
      hr_(spectraSize(2 * P_, kStride)),
      hi_(spectraSize(2 * P_, kStride)),
      xr_(spectraSize(P_, kStride)),
      xi_(spectraSize(P_, kStride)),
      yrL_(kStride),
      yiL_(kStride),
      yrR_(kStride),
      yiR_(kStride),
      frame_(N),
      tmp_(N),
      outL_(B),
      outR_(B) {
  const std::size_t available = std::min(frames, ir.size() / 2);
  AlignedFloats window(N);
  for (int channel = 0; channel < 2; ++channel) {
    for (int p = 0; p < P_; ++p) {
      window.zero();
      const std::size_t first = static_cast<std::size_t>(B) + static_cast<std::size_t>(B) * p;
      for (std::size_t t = 0; t < static_cast<std::size_t>(B); ++t) {
        const std::size_t f = first + t;
        if (f < available) window[t] = ir[2 * f + static_cast<std::size_t>(channel)];
      }
      const std::size_t slot = static_cast<std::size_t>(channel * P_ + p) * kStride;
      fft_.forward(window.data(), hr_.data() + slot, hi_.data() + slot);
    }
  }
}

void Convolver::reset() noexcept {
  xr_.zero();
  xi_.zero();
  frame_.zero();
  outL_.zero();
  outR_.zero();
  ring_ = 0;
  fill_ = 0;
}

void Convolver::push(const float* in, int count, float* outL, float* outR) noexcept {
  float* pending = frame_.data() + B + fill_;
  const float* readyL = outL_.data() + fill_;
  const float* readyR = outR_.data() + fill_;
  for (int i = 0; i < count; ++i) {
    pending[i] = in[i];
    outL[i] = readyL[i];
    outR[i] = readyR[i];
  }
  fill_ += count;
  if (fill_ >= B) {
    block();
    fill_ = 0;
  }
}

void Convolver::block() noexcept {
  const std::size_t slot = static_cast<std::size_t>(ring_) * kStride;
  fft_.forward(frame_.data(), xr_.data() + slot, xi_.data() + slot);

  yrL_.zero();
  yiL_.zero();
  yrR_.zero();
  yiR_.zero();
  const float* xr = xr_.data();
  const float* xi = xi_.data();
  const float* hr = hr_.data();
  const float* hi = hi_.data();
  const std::size_t rightOffset = static_cast<std::size_t>(P_) * kStride;
  // Partition i meets the input spectrum of i blocks ago: slot (ring - i) mod P.
  int x = ring_;
  for (int i = 0; i < P_; ++i) {
    const std::size_t xs = static_cast<std::size_t>(x) * kStride;
    const std::size_t hs = static_cast<std::size_t>(i) * kStride;
    multiplyAccumulate<kStride>(xr + xs, xi + xs, hr + hs, hi + hs, hr + rightOffset + hs,
                                hi + rightOffset + hs, yrL_.data(), yiL_.data(), yrR_.data(),
                                yiR_.data());
    x = (x == 0) ? P_ - 1 : x - 1;
  }

  // Both transforms are unnormalised: the circular convolution comes back
  // N times too large. The second half of the window is the valid output.
  constexpr float scale = 1.0f / static_cast<float>(N);
  fft_.inverse(yrL_.data(), yiL_.data(), tmp_.data());
  for (int i = 0; i < B; ++i) outL_[static_cast<std::size_t>(i)] = tmp_[static_cast<std::size_t>(B + i)] * scale;
  fft_.inverse(yrR_.data(), yiR_.data(), tmp_.data());
  for (int i = 0; i < B; ++i) outR_[static_cast<std::size_t>(i)] = tmp_[static_cast<std::size_t>(B + i)] * scale;

  std::memcpy(frame_.data(), frame_.data() + B, B * sizeof(float));
  ring_ = (ring_ + 1 == P_) ? 0 : ring_ + 1;
}

}  // namespace ondrel
