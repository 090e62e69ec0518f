#include "host/recording/take_file.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include <sndfile.h>

#include "common/numbers.h"
#include "host/recording/pcm24.h"
#include "host/recording/take_names.h"

namespace ondrel {
namespace {

// Beyond this many taken names something else is wrong with the folder.
constexpr int kMaxNameAttempts = 100000;
// Seconds of audio between updates of the WAV header.
constexpr std::int64_t kHeaderSeconds = 1;

class SndfileTake final : public TakeSink {
 public:
  SndfileTake(int fd, SNDFILE* file, int channels, std::int64_t headerEvery)
      : fd_(fd), file_(file), channels_(channels), headerEvery_(headerEvery) {}
  ~SndfileTake() override { finish(); }

  bool write(const float* interleaved, std::int64_t frames) override {
    if (!file_) return false;
    const bool ok = writeFramesPcm24(file_, interleaved, frames, channels_) == frames;
    if (!ok && error_.empty()) error_ = sf_strerror(file_);
    // A take cut off by a crash or a power cut keeps all but its last
    // second: the header's sizes follow the data about once a second.
    sinceHeader_ += frames;
    if (ok && sinceHeader_ >= headerEvery_) {
      sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
      sinceHeader_ = 0;
    }
    return ok;
  }

  bool finish() override {
    if (!file_) return finished_;
    bool ok = sf_close(file_) == 0;
    file_ = nullptr;
    const auto failed = [&](bool step) {
      if (!step && error_.empty()) error_ = std::error_code(errno, std::generic_category()).message();
      return step;
    };
    ok = failed(::fsync(fd_) == 0) && ok;
    ok = failed(::close(fd_) == 0) && ok;
    finished_ = ok;
    return ok;
  }

  std::string error() const override { return error_; }

 private:
  int fd_;
  SNDFILE* file_;
  const int channels_;
  const std::int64_t headerEvery_;  // frames between header updates
  std::int64_t sinceHeader_ = 0;
  bool finished_ = false;
  std::string error_;
};

}  // namespace

OpenedTake createTakeFile(const std::filesystem::path& folder, const std::string& base, double sampleRate,
                          int channels, TakeNaming naming) {
  if (!(sampleRate >= 1 && sampleRate <= 1e6) || channels < 1) {
    throw std::invalid_argument("a take needs a sample rate and at least one channel");
  }
  std::filesystem::path path;
  int fd = -1;
  for (int attempt = 1; fd < 0; ++attempt) {
    if (attempt > (naming == TakeNaming::exact ? 1 : kMaxNameAttempts)) {
      throw std::system_error(EEXIST, std::generic_category(), "no free take name for " + (folder / base).string());
    }
    path = folder / takeFileName(base, attempt);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    }
  }

  SF_INFO info{};
  info.samplerate = saturateToInt(sampleRate, 1, 1000000);
  info.channels = channels;
  // RF64 that stays a plain WAVE file while it fits: a WAVE header counts
  // only 4 GiB (about 4 h 8 min of 24-bit stereo at 48 kHz).
  info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_24 | SF_ENDIAN_FILE;
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!file) {
    const std::string why = sf_strerror(nullptr);
    ::close(fd);
    ::unlink(path.c_str());
    throw std::runtime_error("cannot write a WAV file at " + path.string() + ": " + why);
  }
  sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return OpenedTake{path, std::make_unique<SndfileTake>(fd, file, channels, static_cast<std::int64_t>(info.samplerate) * kHeaderSeconds)};
}

}  // namespace ondrel
