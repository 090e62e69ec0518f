/*
 * Independent, stateless queries on a path that report failure through an empty optional or 0, so
 * one bad file does not break off a listing. They ask the file system afresh on each call and keep
 * nothing open afterwards.
 */
#include "takes/files/file_facts.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>

namespace ondrel {

std::optional<std::chrono::system_clock::time_point> fileCreated(const std::filesystem::path& path) {
  // Links are not followed, so a symbolic link gives its own time.
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &st) != 0) return std::nullopt;
  // The returned mask tells which times the file system really supplied; an unset birth time must
  // not be used. This only binds a reference, and the next line leaves before it is read if
  // neither time came.
  const struct statx_timestamp& ts = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
  if (!(st.stx_mask & (STATX_BTIME | STATX_MTIME))) return std::nullopt;
  // Seconds and nanoseconds are added before the cast to the clock's tick: 5 s and 250000000 ns
  // make 5.25 s.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                      std::chrono::nanoseconds(ts.tv_nsec)));
}

std::optional<std::uintmax_t> regularFileSize(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  // The file can vanish between the type check and the size query.
  if (ec) return std::nullopt;
  return size;
}

double audioSeconds(const std::filesystem::path& path) {
  std::error_code ec;
  // A FIFO or device named like a WAV must not block the listing.
  if (!std::filesystem::is_regular_file(path, ec)) return 0;
  // libsndfile needs a zeroed format field when opening for reading.
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return 0;
  sf_close(f);
  // Guards the division; 96000 frames at 48000 Hz give 2.0 s.
  if (info.samplerate <= 0 || info.frames < 0) return 0;
  return static_cast<double>(info.frames) / info.samplerate;
}

// The name is checked before it is joined to the folder, so it cannot lead outside by its text.
// ".." is refused anywhere, even in "a..b.wav", and "take.WAV" fails because the ending is
// case-sensitive.
std::optional<std::filesystem::path> wavFileIn(const std::filesystem::path& folder, std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos ||
      !name.ends_with(".wav"))
    return std::nullopt;
  std::filesystem::path file = folder / std::string(name);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  return file;
}

}  // namespace ondrel
