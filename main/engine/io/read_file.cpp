/*
 * Reads whole files through a small owner of a POSIX descriptor, which opens the path, takes the
 * reported size and turns failures into exceptions carrying the path. Both loaders size their
 * buffer from that figure, read into it and trim it to what arrived; the byte loader then keeps
 * reading until the end.
 */
#include "engine/io/read_file.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ondrel {
namespace {

class Fd {
 public:
  explicit Fd(const std::filesystem::path& path) : path_(path) {
    do {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) fail(errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(errno);
    // Opening a directory for reading succeeds, so it has to be refused here.
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    size_ = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  std::size_t size() const { return size_; }

  // Fills up to `n` bytes; returns how many were read (fewer only at the end).
  std::size_t readInto(char* dst, std::size_t n) {
    std::size_t got = 0;
    // One read may return less than asked, as pipes do, so only a return of 0 counts as the end.
    while (got < n) {
      const ssize_t r = ::read(fd_, dst + got, n - got);
      if (r < 0) {
        if (errno == EINTR) continue;
        fail(errno);
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }

  [[noreturn]] void fail(int err) const {
    throw std::system_error(err, std::generic_category(), path_.string());
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

}  // namespace

std::string readFileBytes(const std::filesystem::path& path) {
  Fd fd(path);
  std::string out;
  // The size is a hint: files that are not regular (pipes) report 0.
  out.resize(fd.size());
  std::size_t got = fd.readInto(out.data(), out.size());
  out.resize(got);
  // Picks up whatever lies beyond the reported size. A chunk that is not filled marks the end: a
  // 100-byte file takes one pass here, which yields 0 bytes.
  char chunk[65536];
  for (;;) {
    const std::size_t n = fd.readInto(chunk, sizeof chunk);
    out.append(chunk, n);
    if (n < sizeof chunk) break;
  }
  return out;
}

std::vector<float> readFloatFile(const std::filesystem::path& path) {
  Fd fd(path);
  std::vector<float> out(fd.size() / sizeof(float));
  const std::size_t bytes = fd.readInto(reinterpret_cast<char*>(out.data()), out.size() * sizeof(float));
  out.resize(bytes / sizeof(float));  // the file may have shrunk meanwhile
  if constexpr (std::endian::native == std::endian::big) {
    for (float& f : out) {
      std::uint32_t u;
      std::memcpy(&u, &f, sizeof u);
      u = __builtin_bswap32(u);
      std::memcpy(&f, &u, sizeof u);
    }
  }
  return out;
}

}  // namespace ondrel
