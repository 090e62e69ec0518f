#pragma once
// FFTW buffers and plans with owners, for the converter's offline spectral
// work. Plans are made and destroyed under fftwPlannerLock(), as FFTW's
// planner is not thread-safe; executing a plan needs no lock.

#include <cstddef>
#include <mutex>

#include <fftw3.h>

namespace ondrel::sfbank {

std::mutex& fftwPlannerLock();

// n floats, zeroed, aligned as FFTW likes them.
struct RealBuf {
  explicit RealBuf(std::size_t n);
  ~RealBuf();
  RealBuf(const RealBuf&) = delete;
  RealBuf& operator=(const RealBuf&) = delete;
  float* p;
};

struct ComplexBuf {
  explicit ComplexBuf(std::size_t n);
  ~ComplexBuf();
  ComplexBuf(const ComplexBuf&) = delete;
  ComplexBuf& operator=(const ComplexBuf&) = delete;
  fftwf_complex* p;
};

struct FftPlan {
  explicit FftPlan(fftwf_plan pl);
  ~FftPlan();
  FftPlan(const FftPlan&) = delete;
  FftPlan& operator=(const FftPlan&) = delete;
  void run() const { fftwf_execute(p); }
  fftwf_plan p;
};

// Real-to-complex and complex-to-real plans of size n (FFTW_ESTIMATE, so the
// inputs stay untouched and results repeat from run to run).
FftPlan forwardPlan(std::size_t n, float* in, fftwf_complex* out);
FftPlan inversePlan(std::size_t n, fftwf_complex* in, float* out);
// Complex plan of size n; `sign` FFTW_FORWARD or FFTW_BACKWARD (unscaled).
FftPlan complexPlan(std::size_t n, fftwf_complex* in, fftwf_complex* out, int sign);

}  // namespace ondrel::sfbank
