#pragma once
// Forward and inverse real FFTs of one fixed power-of-two size, over FFTW
// single precision, with spectra in split form (separate real and imaginary
// arrays) so that spectral loops vectorise.
//
// Scaling (FFTW's, unnormalised in both directions):
//   forward: X[k] = sum_n x[n] * exp(-2*pi*i*k*n/N) for k = 0 ... N/2, i.e. N/2 + 1
//            bins; the imaginary parts of bin 0 (DC) and bin N/2 (Nyquist) are 0.
//            A full-scale sine on a bin centre gives magnitude N/2 there.
//   inverse: x[n] = sum over the whole Hermitian spectrum, so
//            inverse(forward(x)) = N * x. Callers divide by N.
// Packed real FFTs of other libraries (DC and Nyquist sharing bin 0, values
// twice the plain DFT) differ; nothing here uses that packing.
//
// FFTW's SIMD code works on interleaved complex numbers only: its split-array
// plans run scalar and take twice as long. So the plans are interleaved, and
// the spectra are split and joined here, in one cheap pass each way.
//
// Plans are made once, in the constructor, on a control thread, with
// FFTW_ESTIMATE: measured plans may differ between runs and would break
// bit-for-bit repeatable renders. forward and inverse only run the plans,
// straight on the caller's sample arrays when they have the SIMD alignment
// the plans were made for (AlignedFloats has it), else through a copy: they
// allocate nothing and take no lock, so they are fit for the render thread.
// One object must not be used by two threads at once.

#include "engine/fft/aligned_floats.h"
#include "engine/rt/realtime.h"

namespace ondrel {

class RealFft {
 public:
  // `size` must be a power of two, at least 4. Throws std::invalid_argument
  // for another size and std::bad_alloc when memory or a plan cannot be had.
  explicit RealFft(int size);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  int size() const noexcept { return size_; }
  int bins() const noexcept { return size_ / 2 + 1; }

  // `in`: size() samples; `re`, `im`: bins() values each.
  void forward(const float* in, float* re, float* im) noexcept ONDREL_NONBLOCKING;
  // `re`, `im`: bins() values each (the imaginary parts of DC and Nyquist are
  // ignored); `out`: size() samples. The arguments may not overlap.
  void inverse(const float* re, const float* im, float* out) noexcept ONDREL_NONBLOCKING;

  // The same on interleaved spectra (re, im per bin), without the split and
  // join. forwardInterleaved returns the spectrum in this object's own
  // buffer, valid until its next call. inverseInterleaved overwrites
  // `spectrum` (bins() complex values); `out`: size() samples.
  const float* forwardInterleaved(const float* in) noexcept ONDREL_NONBLOCKING;
  void inverseInterleaved(float* spectrum, float* out) noexcept ONDREL_NONBLOCKING;

 private:
  int size_;
  AlignedFloats time_;      // size_ samples
  AlignedFloats spectrum_;  // bins() complex values, interleaved
  void* forwardPlan_ = nullptr;
  void* inversePlan_ = nullptr;
};

}  // namespace ondrel
