#include "engine/fft/real_fft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

namespace ondrel {

namespace {

// Convolvers are built on several threads at once (live re-configuration,
// offline renders), and FFTW's planner is not thread-safe until told so.
void makePlannerThreadSafe() {
  static std::once_flag once;
  std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

}  // namespace

RealFft::RealFft(int size) : size_(size) {
  if (size < 4 || (size & (size - 1)) != 0) {
    throw std::invalid_argument("FFT size must be a power of two of at least 4");
  }
  makePlannerThreadSafe();
  time_ = AlignedFloats(static_cast<std::size_t>(size));
  spectrum_ = AlignedFloats(2 * static_cast<std::size_t>(bins()));
  auto* packed = reinterpret_cast<fftwf_complex*>(spectrum_.data());
  fftwf_plan fwd = fftwf_plan_dft_r2c_1d(size, time_.data(), packed, FFTW_ESTIMATE);
  fftwf_plan inv = fftwf_plan_dft_c2r_1d(size, packed, time_.data(), FFTW_ESTIMATE);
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
  std::memcpy(time_.data(), in, static_cast<std::size_t>(size_) * sizeof(float));
  fftwf_execute(static_cast<fftwf_plan>(forwardPlan_));
  const float* packed = spectrum_.data();
  const int n = bins();
  for (int k = 0; k < n; ++k) {
    re[k] = packed[2 * k];
    im[k] = packed[2 * k + 1];
  }
}

void RealFft::inverse(const float* re, const float* im, float* out) noexcept {
  float* packed = spectrum_.data();
  const int n = bins();
  for (int k = 0; k < n; ++k) {
    packed[2 * k] = re[k];
    packed[2 * k + 1] = im[k];
  }
  // A real signal has no imaginary DC or Nyquist part; say so explicitly
  // rather than leave it to how the plan treats them.
  packed[1] = 0.0f;
  packed[2 * (n - 1) + 1] = 0.0f;
  fftwf_execute(static_cast<fftwf_plan>(inversePlan_));
  std::memcpy(out, time_.data(), static_cast<std::size_t>(size_) * sizeof(float));
}

}  // namespace ondrel
