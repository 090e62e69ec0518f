#include "engine/room/convolver.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/fft/spectral_mac.h"

namespace ondrel {

namespace {

int partitionCount(std::size_t frames) {
  if (frames <= static_cast<std::size_t>(Convolver::B)) return 1;
  return static_cast<int>((frames - 1) / Convolver::B);
}

std::size_t spectraSize(int partitions, int groupFloats) {
  return static_cast<std::size_t>(spectralGroups(Convolver::N / 2 + 1)) * static_cast<std::size_t>(partitions) *
         static_cast<std::size_t>(groupFloats);
}

// Partition lengths of the tail segments; each starts at twice its length,
// so the head takes frames 256 ... 2047 and each segment runs up to where the
// next one starts (the last one takes the rest): 1024-frame partitions for
// frames 2048 ... 8191, 4096-frame ones from 8192 on.
constexpr int kTailFrames[] = {1024, 4096};
constexpr int kTailCount = static_cast<int>(std::size(kTailFrames));

int headPartitionCount(std::size_t frames) {
  return std::min(partitionCount(frames), (2 * kTailFrames[0] - Convolver::B) / Convolver::B);
}

// A fixed count and unaliased arrays: vector code at every optimisation level.
void scaleBlock(const float* __restrict from, float scale, float* __restrict to) noexcept {
  for (int i = 0; i < Convolver::B; ++i) to[i] = from[i] * scale;
}

}  // namespace

Convolver::Convolver(std::span<const float> ir, std::size_t frames)
    : P_(partitionCount(frames)),
      headP_(headPartitionCount(frames)),
      fft_(N),
      h_(spectraSize(headP_, kResponseGroupFloats)),
      x_(spectraSize(headP_, kInputGroupFloats)),
      yL_(2 * kGroups * kSpectralMacGroup),
      yR_(2 * kGroups * kSpectralMacGroup),
      frame_(N),
      tmp_(N),
      outL_(B),
      outR_(B) {
  const std::size_t available = std::min(frames, ir.size() / 2);
  AlignedFloats window(N);
  for (int channel = 0; channel < 2; ++channel) {
    for (int p = 0; p < headP_; ++p) {
      window.zero();
      const std::size_t first = static_cast<std::size_t>(B) + static_cast<std::size_t>(B) * p;
      for (std::size_t t = 0; t < static_cast<std::size_t>(B); ++t) {
        const std::size_t f = first + t;
        if (f < available) window[t] = ir[2 * f + static_cast<std::size_t>(channel)];
      }
      storeResponse(fft_.forwardInterleaved(window.data()), kBins, h_.data(), headP_, p, channel);
    }
  }

  for (int i = 0; i < kTailCount; ++i) {
    const auto length = static_cast<std::size_t>(kTailFrames[i]);
    const std::size_t first = 2 * length;
    if (frames <= first) break;
    std::size_t count = (frames - first + length - 1) / length;
    if (i + 1 < kTailCount) count = std::min(count, (2 * static_cast<std::size_t>(kTailFrames[i + 1]) - first) / length);
    tail_.push_back(std::make_unique<TailSegment>(ir, available, kTailFrames[i], static_cast<int>(count), i));
  }
}

void Convolver::reset() noexcept {
  x_.zero();
  frame_.zero();
  outL_.zero();
  outR_.zero();
  for (auto& segment : tail_) segment->reset();
  ring_ = 0;
  fill_ = 0;
}

void Convolver::push(const float* in, int count, float* outL, float* outR) noexcept {
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float);
  std::memcpy(frame_.data() + B + fill_, in, bytes);
  std::memcpy(outL, outL_.data() + fill_, bytes);
  std::memcpy(outR, outR_.data() + fill_, bytes);
  fill_ += count;
  if (fill_ >= B) {
    block();
    fill_ = 0;
  }
}

void Convolver::block() noexcept {
  storeInput(fft_.forwardInterleaved(frame_.data()), kBins, x_.data(), headP_, ring_);
  spectralMac(SpectralMacJob{x_.data(), h_.data(), headP_, ring_, yL_.data(), yR_.data()}, 0, kGroups);

  // Both transforms are unnormalised: the circular convolution comes back
  // N times too large. The second half of the window is the valid output.
  constexpr float scale = 1.0f / static_cast<float>(N);
  fft_.inverseInterleaved(yL_.data(), tmp_.data());
  scaleBlock(tmp_.data() + B, scale, outL_.data());
  fft_.inverseInterleaved(yR_.data(), tmp_.data());
  scaleBlock(tmp_.data() + B, scale, outR_.data());

  // The tail adds its share, segment after segment, always in this order.
  for (auto& segment : tail_) segment->advance(frame_.data() + B, outL_.data(), outR_.data());

  std::memcpy(frame_.data(), frame_.data() + B, B * sizeof(float));
  ring_ = (ring_ + 1 == headP_) ? 0 : ring_ + 1;
}

}  // namespace ondrel
