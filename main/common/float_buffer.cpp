/*
 * Backs a move-only float array with its own anonymous memory mapping, asks for huge pages once it
 * is large enough, and unmaps it on destruction or when another buffer is moved in.
 */
#include "common/float_buffer.h"

#include <new>
#include <utility>

#include <sys/mman.h>

namespace ondrel {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

FloatBuffer::FloatBuffer(std::size_t count) {
  // No mapping is made for zero floats, since mmap rejects a length of zero.
  if (count == 0) return;
  // Keeps the multiplication below from wrapping to a small size, with one huge page of headroom
  // to spare.
  if (count > (~std::size_t{0} - kHugePage) / sizeof(float)) throw std::bad_alloc();
  const std::size_t bytes = count * sizeof(float);
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // A hint: without transparent huge pages the block is faulted as usual.
  if (bytes >= kHugePage) ::madvise(p, bytes, MADV_HUGEPAGE);
  data_ = static_cast<float*>(p);
  size_ = count;
  mapped_ = bytes;
}

FloatBuffer::~FloatBuffer() { release(); }

FloatBuffer::FloatBuffer(FloatBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

FloatBuffer& FloatBuffer::operator=(FloatBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void FloatBuffer::release() noexcept {
  // Uses mapped_, not size_, because shrink lowers size_ while the whole mapping stays in place.
  if (data_) ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

}  // namespace ondrel
