#pragma once
// Temporary files that tell whether their writer still lives. A writer holds
// an exclusive lock (flock) on its temporary file for as long as it writes it;
// a program starting later removes the temporaries it finds that are older
// than its own start and that nobody holds: what a killed writer left. The
// lock belongs to the open file, not to a process id, so two programs on one
// data folder (or in different process namespaces) never take each other's
// files.
//
// Any thread.

#include <filesystem>

namespace ondrel {

// Holds `file` (created when missing) locked until destroyed. A file that
// cannot be opened or locked is simply not held.
class HeldFile {
 public:
  explicit HeldFile(const std::filesystem::path& file);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  int fd_ = -1;
};

// Removes `file` when it is a regular file last changed before `startedAt`
// that nobody holds. True when it was removed.
bool removeIfAbandoned(const std::filesystem::path& file, std::filesystem::file_time_type startedAt);

}  // namespace ondrel
