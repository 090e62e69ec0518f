/*
 * Reads whole regular files into memory, as bytes or as 32-bit floats. Both readers start from an
 * Fd, whose constructor opens the path, refuses what is not a regular file or is over the cap, and
 * records the size that sets the first buffer. The readers then fit that buffer to what actually
 * arrived, since the file may change meanwhile. Failures to open or read leave as
 * std::system_error, which readFile turns into an empty optional.
 */
#include "common/read_file.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ondrel {
namespace {

class FileReadCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "ondrel.file"; }
  std::string message(int code) const override {
    switch (static_cast<FileReadError>(code)) {
      case FileReadError::notRegular: return "không phải là một tệp thường";
      case FileReadError::tooLarge: return "tệp lớn quá mức cho phép";
    }
    return "lỗi đọc tệp";
  }
};

class Fd {
 public:
  Fd(const std::filesystem::path& path, std::uint64_t maxBytes) : path_(path), max_(maxBytes) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    do {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) fail(std::error_code(errno, std::generic_category()));
    struct stat st {};
    // Measured on the open descriptor, not on the path, so the checks hold for the very file that
    // is read even if the path is replaced meanwhile.
    if (::fstat(fd_, &st) != 0) fail(std::error_code(errno, std::generic_category()));
    if (S_ISDIR(st.st_mode)) fail(std::error_code(EISDIR, std::generic_category()));
    if (!S_ISREG(st.st_mode)) fail(FileReadError::notRegular);
    size_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (size_ > max_) fail(FileReadError::tooLarge);
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  std::size_t size() const { return static_cast<std::size_t>(size_); }
  std::uint64_t max() const { return max_; }

  // Fills up to `n` bytes; returns how many were read (fewer only at the end).
  std::size_t readInto(char* dst, std::size_t n) {
    std::size_t got = 0;
    // One read may return less than asked, so the loop goes on until n bytes or a zero read, which
    // is the end of the file. Callers rely on a short count meaning the end.
    while (got < n) {
      const ssize_t r = ::read(fd_, dst + got, n - got);
      if (r < 0) {
        if (errno == EINTR) continue;
        fail(std::error_code(errno, std::generic_category()));
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }

  [[noreturn]] void fail(std::error_code code) const { throw std::system_error(code, path_.string()); }

 private:
  std::filesystem::path path_;
  std::uint64_t max_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace

const std::error_category& fileReadCategory() noexcept {
  // Error categories compare by address, so the codes must all refer to this one instance.
  static const FileReadCategory category;
  return category;
}

std::string readFileBytes(const std::filesystem::path& path, std::uint64_t maxBytes) {
  Fd fd(path, maxBytes);
  std::string out;
  out.resize(fd.size());
  out.resize(fd.readInto(out.data(), out.size()));
  // A file that grew since it was measured is read on, up to the cap.
  char chunk[65536];
  for (;;) {
    const std::size_t n = fd.readInto(chunk, sizeof chunk);
    // Checked before appending, so the result never exceeds the cap: with a cap of 100, 90 bytes
    // held and 30 more read, this throws.
    if (out.size() + n > fd.max()) fd.fail(FileReadError::tooLarge);
    out.append(chunk, n);
    if (n < sizeof chunk) break;
  }
  return out;
}

std::optional<std::string> readFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
  try {
    return readFileBytes(path, maxBytes);
  } catch (const std::system_error&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

FloatBuffer readFloatFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
  Fd fd(path, maxBytes);
  // A 10-byte file gives 2 floats and its last 2 bytes are not read; growth after the measurement
  // is ignored.
  FloatBuffer out(fd.size() / sizeof(float));
  const std::size_t bytes = fd.readInto(reinterpret_cast<char*>(out.data()), out.size() * sizeof(float));
  out.shrink(bytes / sizeof(float));  // the file may have shrunk meanwhile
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
