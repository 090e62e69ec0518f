#pragma once
// A later stretch of the room response for the convolver, in partitions of L
// frames (a multiple of 256), starting at response frame 2L.
//
// The convolver feeds it every completed 256-frame block. Starting at 2L
// gives it slack: the spectra of an L-frame input block are needed only L
// frames after the block is complete, so the block's work (one forward FFT of
// 2L points, the multiply-accumulate over its partitions, two inverse FFTs)
// is spread over the next L / 256 blocks by a fixed schedule instead of
// landing on one of them. Its output is exact: sum over the stretch's frames t
// of h[t] * x[n - t], time-aligned with the convolver's own output.
//
// Built on a control thread with the convolver; then used by the convolver's
// one thread. Nothing is allocated after construction.

#include <cstddef>
#include <span>
#include <vector>

#include "engine/fft/aligned_floats.h"
#include "engine/fft/real_fft.h"
#include "engine/rt/realtime.h"

namespace ondrel {

class TailSegment {
 public:
  static constexpr int B = 256;  // the convolver's block

  // Partitions `count` partitions of `blockFrames` frames each, the first
  // starting at response frame 2 * blockFrames; `ir` is interleaved stereo of
  // which `available` frames exist (later ones count as 0). `staggering`
  // (0, 1, 2 ...) moves the FFTs to other blocks than those of the segments
  // before it. Throws std::bad_alloc.
  TailSegment(std::span<const float> ir, std::size_t available, int blockFrames, int count, int staggering);
  TailSegment(const TailSegment&) = delete;
  TailSegment& operator=(const TailSegment&) = delete;

  int blockFrames() const noexcept { return L_; }
  int partitions() const noexcept { return P_; }
  std::size_t firstFrame() const noexcept { return 2 * static_cast<std::size_t>(L_); }

  void reset() noexcept ONDREL_NONBLOCKING;

  // One completed 256-frame input block in; this stretch's output for the
  // next 256 frames added to outL and outR.
  void advance(const float* block, float* outL, float* outR) noexcept ONDREL_NONBLOCKING;

 private:
  // What one block does of the current job; the steps run in this order.
  struct Step {
    bool forward = false;
    int macBegin = 0, macEnd = 0;  // groups of bins
    bool inverseL = false, inverseR = false;
  };

  void forward() noexcept ONDREL_NONBLOCKING;
  void inverse(float* y, float* out) noexcept ONDREL_NONBLOCKING;

  int L_;       // partition and input block length
  int m_;       // 256-frame blocks per input block
  int P_;       // partitions
  int groups_;  // L + 1 bins in groups of the multiply-accumulate
  RealFft fft_;
  std::vector<Step> schedule_;  // m_ steps
  AlignedFloats h_;             // P partitions, both channels (layout: spectral_mac.h)
  AlignedFloats x_;             // spectra of the last P input windows (a ring)
  AlignedFloats yL_, yR_;       // sums, interleaved
  AlignedFloats input_;         // three input blocks: the two of the job and the one filling
  AlignedFloats window_;        // 2L samples handed to the FFT
  AlignedFloats tmp_;           // inverse transform output
  AlignedFloats out_;           // per channel two L-frame buffers: one read, one written
  int ring_ = 0;                // newest slot of x_
  int inSlot_ = 0;              // slot of input_ being filled
  int jobSlot_ = 2;             // slot of input_ holding the job's newer block
  int step_ = 0;                // 256-frame blocks into the current input block
  int writing_ = 0;             // out_ buffer the current job writes
};

}  // namespace ondrel
