#pragma once
// A fixed-size float array aligned for SIMD loads, zeroed at creation. The
// FFT plans are made for this alignment, and the convolver's spectra live in it.

#include <cstddef>
#include <memory>

namespace ondrel {

class AlignedFloats {
 public:
  AlignedFloats() = default;
  explicit AlignedFloats(std::size_t count);  // throws std::bad_alloc

  float* data() noexcept { return data_.get(); }
  const float* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  float& operator[](std::size_t i) noexcept { return data_[i]; }
  float operator[](std::size_t i) const noexcept { return data_[i]; }

  void zero() noexcept;

 private:
  struct Free {
    void operator()(float* p) const noexcept;
  };
  std::unique_ptr<float[], Free> data_;
  std::size_t size_ = 0;
};

}  // namespace ondrel
