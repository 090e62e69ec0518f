#pragma once
// A folder on a small disk, for the rows that write until the disk is full.
// Where the process may (root, its own mount namespace), the folder is a
// private tmpfs of `bytes`, gone with the process; elsewhere, from arm() on,
// every file the process writes is held to `bytes` (RLIMIT_FSIZE, with
// SIGXFSZ ignored), so a write past it fails as on a full disk. Build it
// before any thread starts (a process with threads cannot take a mount
// namespace) and arm it once the test's other files are written.

#include <cstdint>
#include <filesystem>
#include <sys/resource.h>

namespace ondrel::testing {

class SmallDisk {
 public:
  SmallDisk(std::filesystem::path dir, std::uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  bool mounted() const { return mounted_; }
  // Without the tmpfs: from now on writes past the size fail.
  void arm();

 private:
  std::filesystem::path dir_;
  std::uint64_t bytes_;
  bool mounted_ = false;
  bool limited_ = false;
  rlimit saved_{};
};

}  // namespace ondrel::testing
