#pragma once
// Uniformly partitioned overlap-save convolution of a mono input with a stereo
// impulse response, for the room reverb. Blocks of 256 samples, FFTs of 512.
//
// Frames 0 ... 255 of the response are left out: they would fall inside the
// one-block latency of the method. The output sample handed out together with
// input sample n is therefore exactly sum_{t >= 256} h[t] * x[n - t], with no
// added delay: the result of block k leaves while block k + 1 is filling.
//
// Built (and released) on a control thread; afterwards used by one thread
// only (the render thread, or an offline render's thread). It has no lock.

#include <cstddef>
#include <span>

#include "engine/fft/aligned_floats.h"
#include "engine/fft/real_fft.h"
#include "engine/realtime.h"

namespace ondrel {

class Convolver {
 public:
  static constexpr int B = 256;      // block size
  static constexpr int N = 512;      // FFT size
  static constexpr int log2n = 9;

  // `ir` holds interleaved left/right frames; `frames` is the count of frames
  // (values beyond the end of `ir` count as 0). Throws std::bad_alloc when
  // memory or the FFT plans cannot be had.
  Convolver(std::span<const float> ir, std::size_t frames);
  Convolver(const Convolver&) = delete;
  Convolver& operator=(const Convolver&) = delete;

  // Forgets every input (the response spectra stay): the next 256 outputs are 0.
  void reset() noexcept ONDREL_NONBLOCKING;

  // Stores `count` input samples and writes the `count` matching outputs. The
  // caller splits its input at block boundaries: fill() + count <= B.
  void push(const float* in, int count, float* outL, float* outR) noexcept ONDREL_NONBLOCKING;

  int partitions() const noexcept { return P_; }
  int fill() const noexcept { return fill_; }  // samples of the current block so far

 private:
  // 257 bins (DC ... Nyquist) padded to a multiple of eight, so that every
  // partition starts aligned and the multiply-accumulate needs no remainder
  // loop. The padding stays zero.
  static constexpr int kBins = N / 2 + 1;
  static constexpr int kStride = (kBins + 7) / 8 * 8;

  void block() noexcept ONDREL_NONBLOCKING;

  int P_;
  RealFft fft_;
  AlignedFloats hr_, hi_;    // response spectra: P left partitions, then P right
  AlignedFloats xr_, xi_;    // spectra of the last P input windows (a ring)
  AlignedFloats yrL_, yiL_;  // accumulators, one pair per output channel
  AlignedFloats yrR_, yiR_;
  AlignedFloats frame_;      // previous block, then the block being filled
  AlignedFloats tmp_;        // inverse transform output
  AlignedFloats outL_, outR_;  // output of the last completed block
  int ring_ = 0;             // slot of xr_/xi_ for the next input spectrum
  int fill_ = 0;
};

}  // namespace ondrel
