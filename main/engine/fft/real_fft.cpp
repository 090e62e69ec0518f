#include "engine/fft/real_fft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

namespace ondrel {

namespace {

// Estimated plans are the same in every run, so renders repeat bit for bit;
// measured ones are picked by timing and may differ from run to run. They
// were faster (about a third at 8192 points, little at 512), yet only some
// 10 % of the reverb's block, less than the spread between measured runs.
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
  spectrum_ = AlignedFloats(2 * static_cast<std::size_t>(bins()));
  auto* spectrum = reinterpret_cast<fftwf_complex*>(spectrum_.data());
  fftwf_plan fwd = fftwf_plan_dft_r2c_1d(size, time_.data(), spectrum, kFftwPlanning | FFTW_PRESERVE_INPUT);
  fftwf_plan inv = fftwf_plan_dft_c2r_1d(size, spectrum, time_.data(), kFftwPlanning | FFTW_DESTROY_INPUT);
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

namespace {

// Separate loops for the two halves keep each a plain strided copy, which
// the compiler vectorises.
void split(const float* __restrict c, float* __restrict re, float* __restrict im, std::size_t n) noexcept {
  for (std::size_t k = 0; k < n; ++k) re[k] = c[2 * k];
  for (std::size_t k = 0; k < n; ++k) im[k] = c[2 * k + 1];
}

void join(const float* __restrict re, const float* __restrict im, float* __restrict c, std::size_t n) noexcept {
  for (std::size_t k = 0; k < n; ++k) {
    c[2 * k] = re[k];
    c[2 * k + 1] = im[k];
  }
}

}  // namespace

const float* RealFft::forwardInterleaved(const float* in) noexcept {
  const auto plan = static_cast<fftwf_plan>(forwardPlan_);
  auto* spectrum = reinterpret_cast<fftwf_complex*>(spectrum_.data());
  // A plan runs on other arrays only when they share its SIMD alignment.
  if (sameAlignment(in, time_.data())) {
    fftwf_execute_dft_r2c(plan, const_cast<float*>(in), spectrum);
  } else {
    std::memcpy(time_.data(), in, static_cast<std::size_t>(size_) * sizeof(float));
    fftwf_execute(plan);
  }
  return spectrum_.data();
}

void RealFft::forward(const float* in, float* re, float* im) noexcept {
  forwardInterleaved(in);
  const std::size_t n = static_cast<std::size_t>(bins());
  split(spectrum_.data(), re, im, n);
  im[0] = 0.0f;
  im[n - 1] = 0.0f;
}

void RealFft::inverse(const float* re, const float* im, float* out) noexcept {
  const std::size_t n = static_cast<std::size_t>(bins());
  // The transform overwrites its input, so it always works on the joined copy.
  join(re, im, spectrum_.data(), n);
  inverseInterleaved(spectrum_.data(), out);
}

void RealFft::inverseInterleaved(float* spectrum, float* out) noexcept {
  const std::size_t n = static_cast<std::size_t>(bins());
  // A real signal has no imaginary DC or Nyquist part; say so explicitly
  // rather than leave it to how the plan treats them.
  spectrum[1] = 0.0f;
  spectrum[2 * n - 1] = 0.0f;
  if (!sameAlignment(spectrum, spectrum_.data())) {
    std::memcpy(spectrum_.data(), spectrum, 2 * n * sizeof(float));
    spectrum = spectrum_.data();
  }
  const auto plan = static_cast<fftwf_plan>(inversePlan_);
  auto* complex = reinterpret_cast<fftwf_complex*>(spectrum);
  if (sameAlignment(out, time_.data())) {
    fftwf_execute_dft_c2r(plan, complex, out);
  } else {
    fftwf_execute_dft_c2r(plan, complex, time_.data());
    std::memcpy(out, time_.data(), static_cast<std::size_t>(size_) * sizeof(float));
  }
}

}  // namespace ondrel
