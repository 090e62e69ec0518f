#include "engine/room/tail_segment.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/fft/spectral_mac.h"

namespace ondrel {

namespace {

std::size_t toSize(int n) { return static_cast<std::size_t>(n); }

// Loops over whole 256-frame blocks with unaliased arrays, so that the
// compiler vectorises them at every optimisation level.
void addSegmentBlock(const float* __restrict from, float* __restrict to) noexcept {
  for (int i = 0; i < TailSegment::B; ++i) to[i] += from[i];
}

void scaleSegmentBlock(const float* __restrict from, float scale, float* __restrict to) noexcept {
  for (int i = 0; i < TailSegment::B; ++i) to[i] = from[i] * scale;
}

}  // namespace

TailSegment::TailSegment(std::span<const float> ir, std::size_t available, int blockFrames, int count,
                         int staggering)
    : L_(blockFrames),
      m_(blockFrames / B),
      P_(count),
      groups_(spectralGroups(blockFrames + 1)),
      fft_(2 * blockFrames) {
  if (blockFrames % B != 0 || m_ < 4 || count < 1) {
    throw std::invalid_argument("a tail segment needs partitions of 4 x 256 frames or more");
  }
  h_ = AlignedFloats(toSize(groups_) * toSize(P_) * kResponseGroupFloats);
  x_ = AlignedFloats(toSize(groups_) * toSize(P_) * kInputGroupFloats);
  yL_ = AlignedFloats(2 * toSize(groups_) * kSpectralMacGroup);
  yR_ = AlignedFloats(2 * toSize(groups_) * kSpectralMacGroup);
  input_ = AlignedFloats(3 * toSize(L_));
  window_ = AlignedFloats(2 * toSize(L_));
  tmp_ = AlignedFloats(2 * toSize(L_));
  out_ = AlignedFloats(4 * toSize(L_));

  for (int channel = 0; channel < 2; ++channel) {
    for (int p = 0; p < P_; ++p) {
      window_.zero();
      const std::size_t first = firstFrame() + toSize(L_) * toSize(p);
      for (std::size_t t = 0; t < toSize(L_); ++t) {
        const std::size_t f = first + t;
        if (f < available) window_[t] = ir[2 * f + toSize(channel)];
      }
      storeResponse(fft_.forwardInterleaved(window_.data()), L_ + 1, h_.data(), P_, p, channel);
    }
  }
  window_.zero();

  // The job of an input block runs in the m blocks after it: the forward FFT
  // first, then the multiply-accumulate in groups of bins, then the two
  // inverse FFTs. Segments after the first shift their FFTs by a block or two
  // so that no block carries two large transforms.
  int fwd = staggering;
  int invL = m_ - 2 - 2 * staggering;
  if (invL - fwd - 1 < 1) {
    fwd = 0;
    invL = m_ - 2;
  }
  schedule_.assign(toSize(m_), Step{});
  schedule_[toSize(fwd)].forward = true;
  schedule_[toSize(invL)].inverseL = true;
  schedule_[toSize(invL + 1)].inverseR = true;
  const int macBlocks = invL - fwd - 1;
  const int perBlock = (groups_ + macBlocks - 1) / macBlocks;
  for (int i = 0; i < macBlocks; ++i) {
    Step& s = schedule_[toSize(fwd + 1 + i)];
    s.macBegin = std::min(groups_, i * perBlock);
    s.macEnd = std::min(groups_, (i + 1) * perBlock);
  }
}

void TailSegment::reset() noexcept {
  x_.zero();
  yL_.zero();
  yR_.zero();
  input_.zero();
  window_.zero();
  out_.zero();
  ring_ = 0;
  inSlot_ = 0;
  jobSlot_ = 2;
  step_ = 0;
  writing_ = 0;
}

void TailSegment::advance(const float* block, float* outL, float* outR) noexcept {
  std::memcpy(input_.data() + toSize(inSlot_) * toSize(L_) + toSize(step_) * B, block, B * sizeof(float));
  if (++step_ == m_) {
    // A whole input block: its job starts, and the last job's output is ready.
    step_ = 0;
    jobSlot_ = inSlot_;
    inSlot_ = inSlot_ == 2 ? 0 : inSlot_ + 1;
    writing_ ^= 1;
  }

  const Step& s = schedule_[toSize(step_)];
  if (s.forward) forward();
  if (s.macEnd > s.macBegin) {
    spectralMac(SpectralMacJob{x_.data(), h_.data(), P_, ring_, yL_.data(), yR_.data()}, s.macBegin, s.macEnd);
  }
  if (s.inverseL) inverse(yL_.data(), out_.data() + toSize(writing_) * toSize(L_));
  if (s.inverseR) inverse(yR_.data(), out_.data() + toSize(2 + writing_) * toSize(L_));

  const std::size_t at = toSize(step_) * B;
  addSegmentBlock(out_.data() + toSize(writing_ ^ 1) * toSize(L_) + at, outL);
  addSegmentBlock(out_.data() + toSize(2 + (writing_ ^ 1)) * toSize(L_) + at, outR);
}

void TailSegment::forward() noexcept {
  // The window is the job's two input blocks, older first.
  const int older = jobSlot_ == 0 ? 2 : jobSlot_ - 1;
  std::memcpy(window_.data(), input_.data() + toSize(older) * toSize(L_), toSize(L_) * sizeof(float));
  std::memcpy(window_.data() + L_, input_.data() + toSize(jobSlot_) * toSize(L_), toSize(L_) * sizeof(float));
  ring_ = ring_ + 1 == P_ ? 0 : ring_ + 1;
  storeInput(fft_.forwardInterleaved(window_.data()), L_ + 1, x_.data(), P_, ring_);
}

void TailSegment::inverse(float* y, float* out) noexcept {
  // Unnormalised transforms: the circular convolution comes back 2L times too
  // large. The second half of the window is the valid output.
  const float scale = 1.0f / static_cast<float>(2 * L_);
  fft_.inverseInterleaved(y, tmp_.data());
  const float* valid = tmp_.data() + L_;
  for (int at = 0; at < L_; at += B) scaleSegmentBlock(valid + at, scale, out + at);
}

}  // namespace ondrel
