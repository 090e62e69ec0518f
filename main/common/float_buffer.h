#pragma once
// A fixed block of floats read from a file (sample banks): its pages come
// straight from the system, in huge pages where it allows, and are not
// zeroed first, since the read fills them. Faulting a bank of many megabytes
// in one small page at a time, and zeroing it before the read overwrites it,
// cost most of the time a start spends loading the bank.
//
// Built and filled on one thread; afterwards read-only from any thread,
// the render thread included.

#include <cstddef>
#include <span>

namespace ondrel {

class FloatBuffer {
 public:
  FloatBuffer() = default;
  // `count` floats of unspecified value. Throws std::bad_alloc.
  explicit FloatBuffer(std::size_t count);
  ~FloatBuffer();
  FloatBuffer(FloatBuffer&& other) noexcept;
  FloatBuffer& operator=(FloatBuffer&& other) noexcept;
  FloatBuffer(const FloatBuffer&) = delete;
  FloatBuffer& operator=(const FloatBuffer&) = delete;

  float* data() noexcept { return data_; }
  const float* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  float& operator[](std::size_t i) noexcept { return data_[i]; }
  const float& operator[](std::size_t i) const noexcept { return data_[i]; }
  float* begin() noexcept { return data_; }
  float* end() noexcept { return data_ + size_; }
  const float* begin() const noexcept { return data_; }
  const float* end() const noexcept { return data_ + size_; }
  operator std::span<const float>() const noexcept { return {data_, size_}; }

  // Keeps the first `count` floats (a file that shrank while it was read).
  void shrink(std::size_t count) noexcept {
    if (count < size_) size_ = count;
  }

 private:
  void release() noexcept;

  float* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // bytes of the mapping
};

}  // namespace ondrel
