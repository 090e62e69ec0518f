#include "engine/fft/real_fft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

namespace ondrel {

namespace {

// Estimated plans are the same in every run, so renders repeat bit for bit;
// measured ones are picked by timing and may differ from run to run.
constexpr unsigned kFftwPlanning = FFTW_ESTIMATE;

// Convolvers are built on several threads at once (live re-configuration,
// offline renders), and FFTW's planner is not thread-safe until told so.
void makePlannerThreadSafe() {
  static std::once_flag once;
  std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

bool sameAlignment(const float* a, const float* b) noexcept {
  return fftwf_alignment_of(const_cast<float*>(a)) == fftwf_alignment_of(const_cast<float*>(b));
}

}  // namespace

RealFft::RealFft(int size) : size_(size) {
  if (size < 4 || (size & (size - 1)) != 0) {
    throw std::invalid_argument("FFT size must be a power of two of at least 4");
  }
  makePlannerThreadSafe();
  time_ = AlignedFloats(static_cast<std::size_t>(size));
  re_ = AlignedFloats(static_cast<std::size_t>(bins()));
  im_ = AlignedFloats(static_cast<std::size_t>(bins()));
  // Split spectra straight from and into the callers' arrays: no packing.
  fftwf_iodim dim{size, 1, 1};
  fftwf_plan fwd = fftwf_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, time_.data(), re_.data(), im_.data(),
                                                 kFftwPlanning | FFTW_PRESERVE_INPUT);
  fftwf_plan inv = fftwf_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, re_.data(), im_.data(), time_.data(),
                                                 kFftwPlanning);
  if (!fwd || !inv) {
    if (fwd) fftwf_destroy_plan(fwd);
    if (inv) fftwf_destroy_plan(inv);
    throw std::bad_alloc();
  }
  forwardPlan_ = fwd;
  inversePlan_ = inv;
}

RealFft::~RealFft() {
  fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan_));
  fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan_));
}

void RealFft::forward(const float* in, float* re, float* im) noexcept {
  const auto plan = static_cast<fftwf_plan>(forwardPlan_);
  const std::size_t n = static_cast<std::size_t>(bins());
  // A plan runs on other arrays only when they share its SIMD alignment.
  if (sameAlignment(in, time_.data()) && sameAlignment(re, re_.data()) && sameAlignment(im, im_.data())) {
    fftwf_execute_split_dft_r2c(plan, const_cast<float*>(in), re, im);
  } else {
    std::memcpy(time_.data(), in, static_cast<std::size_t>(size_) * sizeof(float));
    fftwf_execute(plan);
    std::memcpy(re, re_.data(), n * sizeof(float));
    std::memcpy(im, im_.data(), n * sizeof(float));
  }
  im[0] = 0.0f;
  im[n - 1] = 0.0f;
}

void RealFft::inverse(const float* re, const float* im, float* out) noexcept {
  const std::size_t n = static_cast<std::size_t>(bins());
  // The transform overwrites its input: it works on copies.
  std::memcpy(re_.data(), re, n * sizeof(float));
  std::memcpy(im_.data(), im, n * sizeof(float));
  // A real signal has no imaginary DC or Nyquist part; say so explicitly
  // rather than leave it to how the plan treats them.
  im_[0] = 0.0f;
  im_[n - 1] = 0.0f;
  const auto plan = static_cast<fftwf_plan>(inversePlan_);
  if (sameAlignment(out, time_.data())) {
    fftwf_execute_split_dft_c2r(plan, re_.data(), im_.data(), out);
  } else {
    fftwf_execute(plan);
    std::memcpy(out, time_.data(), static_cast<std::size_t>(size_) * sizeof(float));
  }
}

}  // namespace ondrel
