/*
 * Creates the WAV file of a take and wraps it in a sink that writes through libsndfile.
 * createTakeFile claims a free name with its own descriptor, opens the library on that descriptor
 * and hands both to the sink. Frames then pass through write until finish, or the destructor,
 * closes them.
 */
#include "host/takes/take_file.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include <sndfile.h>

#include "common/numbers.h"
#include "host/takes/take_names.h"

namespace ondrel {
namespace {

// Beyond this many taken names something else is wrong with the folder.
constexpr int kMaxNameAttempts = 100000;

class SndfileTake final : public TakeSink {
 public:
  SndfileTake(int fd, SNDFILE* file) : fd_(fd), file_(file) {}
  ~SndfileTake() override { finish(); }

  bool write(const float* interleaved, std::int64_t frames) override {
    if (!file_) return false;
    return sf_writef_float(file_, interleaved, frames) == frames;
  }

  bool finish() override {
    // A second finish returns the remembered result, so the destructor after an explicit finish
    // closes nothing twice.
    if (!file_) return finished_;
    // The library completes the header first; it was opened with SF_FALSE and leaves the
    // descriptor open for the fsync.
    bool ok = sf_close(file_) == 0;
    file_ = nullptr;
    // The call stands before `&& ok` so that a failed step never skips the close.
    ok = ::fsync(fd_) == 0 && ok;
    ok = ::close(fd_) == 0 && ok;
    finished_ = ok;
    return ok;
  }

 private:
  int fd_;
  SNDFILE* file_;
  bool finished_ = false;
};

}  // namespace

OpenedTake createTakeFile(const std::filesystem::path& folder, const std::string& base, double sampleRate,
                          int channels) {
  // Written as a negated range so that NaN is refused too.
  if (!(sampleRate >= 1 && sampleRate <= 1e6) || channels < 1) {
    throw std::invalid_argument("a take needs a sample rate and at least one channel");
  }
  std::filesystem::path path;
  int fd = -1;
  for (int attempt = 1; fd < 0; ++attempt) {
    if (attempt > kMaxNameAttempts) {
      throw std::system_error(EEXIST, std::generic_category(), "no free take name for " + (folder / base).string());
    }
    path = folder / takeFileName(base, attempt);
    // O_EXCL makes test and creation one step; EEXIST alone leads to the next name.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    }
  }

  SF_INFO info{};
  info.samplerate = saturateToInt(sampleRate, 1, 1000000);
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24 | SF_ENDIAN_FILE;
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!file) {
    const std::string why = sf_strerror(nullptr);
    ::close(fd);
    ::unlink(path.c_str());
    throw std::runtime_error("cannot write a WAV file at " + path.string() + ": " + why);
  }
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return OpenedTake{path, std::make_unique<SndfileTake>(fd, file)};
}

}  // namespace ondrel
