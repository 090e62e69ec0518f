/*
 * Puts bytes on disk under a temporary name beside the target, syncs them, and then renames the
 * file into place, either over the target or only if that name is free. Both public writers share
 * this one path and differ in the rename call alone. The temporary's name has a fixed shape, which
 * a separate check recognises so that leftovers can be told from user files. Failures travel as
 * system errors carrying errno, which whyNotWritten turns into a message.
 */
#include "common/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <stdio.h>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace ondrel {

namespace {
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Eight lowercase hex digits, the exact form isAtomicWriteTemporary looks for; the generator is
// per thread, so it needs no lock.
std::string randomSuffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static constexpr char hex[] = "0123456789abcdef";
  std::string s(8, '0');
  for (auto& c : s) c = hex[gen() & 15];
  return s;
}

// Both writers: replace the target, or only create it (false when it exists).
bool writeAtomically(const std::filesystem::path& target, std::string_view bytes, bool replace, unsigned mode) {
  // A bare name such as "a.json" has no parent and goes to ".". The temporary must share the
  // target's folder because a rename cannot cross file systems.
  const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const auto tmp = dir / ("." + target.filename().string() + "." + randomSuffix() + ".tmp");
  // O_EXCL makes a clash of random names fail instead of writing into another writer's temporary.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) fail("cannot write " + target.string());
  // Held until it is in place: a program starting meanwhile on the same
  // folder takes it for a leftover only once nobody holds it (held_file.h).
  ::flock(fd, LOCK_EX);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The cleanup calls may overwrite errno, which fail() reads, so it is saved and put back.
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      errno = e;
      fail("cannot write " + target.string());
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Must come before the rename: otherwise a crash could leave the target's name on a file whose
  // bytes never reached the disk.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    errno = e;
    fail("cannot write " + target.string());
  }
  const int moved = replace ? ::rename(tmp.c_str(), target.c_str())
                            : ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (moved != 0) {
    // The name goes before the descriptor, so the lock is held for as long as the temporary can be
    // seen.
    int e = errno;
    ::unlink(tmp.c_str());
    ::close(fd);
    if (!replace && e == EEXIST) return false;
    errno = e;
    fail("cannot rename onto " + target.string());
  }
  // Synced above: nothing of the file is left to lose at the close.
  ::close(fd);
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}
}  // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
  writeAtomically(target, bytes, true, mode);
}

bool writeNewFileAtomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
  return writeAtomically(target, bytes, false, mode);
}

bool isAtomicWriteTemporary(std::string_view name) {
  // "." + target name + "." + 8 hex digits + ".tmp"
  constexpr std::size_t kTail = 1 + 8 + 4;
  // The least length is 15: a dot, one character of target name and the 13 of the tail. In
  // ".a.json.0123abcd.tmp", 20 long, the tail is ".0123abcd.tmp" and the digits tested are
  // "0123abcd".
  if (name.size() < 2 + kTail || name.front() != '.' || !name.ends_with(".tmp")) return false;
  const std::string_view tail = name.substr(name.size() - kTail);
  if (tail.front() != '.') return false;
  return tail.substr(1, 8).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    fail("cannot move " + from.string() + " to " + to.string());
}

std::string whyNotWritten(const std::exception& e) {
  const auto* system = dynamic_cast<const std::system_error*>(&e);
  if (!system) return e.what();
  const std::error_code code = system->code();
  // The numbers of other categories are not errno values and could match a case below by chance,
  // so their own text is used.
  if (code.category() != std::generic_category() && code.category() != std::system_category())
    return code.message();
  switch (code.value()) {
    case ENOSPC:
      return "ổ đĩa đã đầy";
    case EDQUOT:
      return "đã hết dung lượng được cấp trên ổ đĩa";
    case EFBIG:
      return "file vượt quá dung lượng được phép";
    case EACCES:
    case EPERM:
      return "không có quyền ghi";
    case EROFS:
      return "ổ đĩa chỉ cho đọc";
    case EIO:
      return "lỗi đọc ghi ổ đĩa";
    case ENOENT:
    case ENOTDIR:
      return "thư mục không còn";
    default:
      return code.message();
  }
}

void removeQuietly(const std::filesystem::path& path) noexcept {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace ondrel
