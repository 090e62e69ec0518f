/*
 * Gets its storage from FFTW's allocator and hands it back through fftwf_free, the only matching
 * release; a count of zero allocates nothing and leaves data() null.
 */
#include "engine/fft/aligned_floats.h"

#include <fftw3.h>

#include <cstring>
#include <new>

namespace ondrel {

AlignedFloats::AlignedFloats(std::size_t count) : size_(count) {
  if (count == 0) return;
  auto* p = static_cast<float*>(fftwf_malloc(count * sizeof(float)));
  if (!p) throw std::bad_alloc();
  data_.reset(p);
  zero();
}

void AlignedFloats::zero() noexcept {
  if (size_ > 0) std::memset(data_.get(), 0, size_ * sizeof(float));
}

void AlignedFloats::Free::operator()(float* p) const noexcept { fftwf_free(p); }

}  // namespace ondrel
