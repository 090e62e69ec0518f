/*
 * Marks a temporary file as in use by an flock on an open descriptor, which ends when the
 * descriptor is closed, also by the death of the process. HeldFile waits for the lock and keeps it
 * for its lifetime; removeIfAbandoned tries the same lock without waiting and unlinks only if it
 * gets it.
 */
#include "common/held_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ondrel {

namespace fs = std::filesystem;

HeldFile::HeldFile(const fs::path& file) {
  do {
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
    ::close(fd_);
    // Back to -1, or the destructor would close the number a second time.
    fd_ = -1;
  }
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool removeIfAbandoned(const fs::path& file, fs::file_time_type startedAt) {
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  const auto changed = fs::last_write_time(file, ec);
  if (ec || changed >= startedAt) return false;
  // O_NONBLOCK keeps the open from hanging if the name has become a FIFO since the check above.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat held {}, named {};
  // Unlinked while we hold it, and only if the name still is the file locked.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    removed = ::unlink(file.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

}  // namespace ondrel
