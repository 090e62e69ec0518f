/*
 * Ties FFTW memory and plans to object lifetimes and guards the planner with one shared mutex. A
 * plan keeps the raw buffer pointers it was made with, so those buffers must still exist whenever
 * it runs. The plan functions and ~FftPlan take the lock themselves, and the mutex is not
 * recursive, so a caller must not hold it around them.
 */
#include "fft_buffers.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace ondrel::sfbank {

std::mutex& fftwPlannerLock() {
  static std::mutex m;
  return m;
}

RealBuf::RealBuf(std::size_t n) : p(fftwf_alloc_real(n)) {
  if (!p) throw std::bad_alloc();
  std::fill(p, p + n, 0.0f);
}
RealBuf::~RealBuf() { fftwf_free(p); }

// Unlike RealBuf, the contents start out undefined.
ComplexBuf::ComplexBuf(std::size_t n) : p(fftwf_alloc_complex(n)) {
  if (!p) throw std::bad_alloc();
}
ComplexBuf::~ComplexBuf() { fftwf_free(p); }

FftPlan::FftPlan(fftwf_plan pl) : p(pl) {
  if (!p) throw std::runtime_error("cannot plan an FFT");
}
FftPlan::~FftPlan() {
  std::lock_guard<std::mutex> lock(fftwPlannerLock());
  fftwf_destroy_plan(p);
}

FftPlan forwardPlan(std::size_t n, float* in, fftwf_complex* out) {
  std::lock_guard<std::mutex> lock(fftwPlannerLock());
  return FftPlan(fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE));
}
FftPlan inversePlan(std::size_t n, fftwf_complex* in, float* out) {
  std::lock_guard<std::mutex> lock(fftwPlannerLock());
  // Running this plan may overwrite `in`, and its output is n times too large.
  return FftPlan(fftwf_plan_dft_c2r_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE));
}

FftPlan complexPlan(std::size_t n, fftwf_complex* in, fftwf_complex* out, int sign) {
  std::lock_guard<std::mutex> lock(fftwPlannerLock());
  return FftPlan(fftwf_plan_dft_1d(static_cast<int>(n), in, out, sign, FFTW_ESTIMATE));
}

}  // namespace ondrel::sfbank
