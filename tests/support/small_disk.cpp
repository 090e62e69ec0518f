/*
 * Bounds how much a test can write, by mounting a tmpfs or, failing that, by lowering the file
 * size limit in arm().
 */
#include "support/small_disk.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <string>

namespace ondrel::testing {

SmallDisk::SmallDisk(std::filesystem::path dir, std::uint64_t bytes) : dir_(std::move(dir)), bytes_(bytes) {
  std::filesystem::create_directories(dir_);
  const std::string options = "size=" + std::to_string(bytes);
  // The mounts are made private before the tmpfs is added, so it does not propagate to the parent
  // namespace.
  mounted_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

void SmallDisk::arm() {
  if (mounted_ || limited_) return;
  ::getrlimit(RLIMIT_FSIZE, &saved_);
  rlimit held = saved_;
  // Only the soft limit drops, so the destructor can raise it again without privileges.
  held.rlim_cur = static_cast<rlim_t>(bytes_);
  ::signal(SIGXFSZ, SIG_IGN);
  limited_ = ::setrlimit(RLIMIT_FSIZE, &held) == 0;
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  if (limited_) ::setrlimit(RLIMIT_FSIZE, &saved_);
}

}  // namespace ondrel::testing
