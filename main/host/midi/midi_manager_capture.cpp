// Raw capture: lines are built by the receive path into a memory buffer; the
// capture queue appends the buffer to the file twice a second.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <system_error>

#include "common/numbers.h"
#include "common/write_all.h"
#include "host/midi/midi_manager.h"

namespace ondrel {

namespace {

std::int64_t linesIn(const std::string& bytes) {
  return static_cast<std::int64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

}  // namespace

void MidiManager::startCapture(const std::filesystem::path& url) {
  std::lock_guard control(capControl_);
  if (capQueue_) return;
  // Created exclusively: a capture never replaces an existing file.
  const int fd = ::open(url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + url.string());
  {
    std::lock_guard lock(capLock_);
    capFd_ = fd;
    capURL_ = url;
    capCount_ = 0;
    capWritten_ = 0;
    capLost_ = 0;
    capEnd_ = 0;
    capBuffer_.clear();
    capStart_ = hostSeconds();
  }
  capQueue_ = std::make_unique<SerialQueue>("pemblo.capture");
  capTimer_ = capQueue_->schedule(captureFlushInterval_, captureFlushInterval_, [this] { flushCapture(); });
}

// On the capture queue only, so writes never overlap and never follow the
// close. Only whole lines stay in the file: after a failed write the file is
// cut back to the end of its last whole line, and later lines follow that.
void MidiManager::flushCapture() {
  std::string bytes;
  int fd = -1;
  {
    std::lock_guard lock(capLock_);
    bytes.swap(capBuffer_);
    fd = capFd_;
  }
  if (bytes.empty() || fd < 0) return;
  const std::size_t done = writeAll(fd, bytes);
  std::int64_t written = linesIn(bytes);
  std::int64_t lost = 0;
  std::size_t kept = bytes.size();
  if (done < bytes.size()) {
    // Keep the whole lines that made it; drop the torn one.
    const auto lastEnd = bytes.rfind('\n', done == 0 ? std::string::npos : done - 1);
    kept = (done == 0 || lastEnd == std::string::npos) ? 0 : lastEnd + 1;
    written = linesIn(bytes.substr(0, kept));
    lost = linesIn(bytes) - written;
  }
  std::lock_guard lock(capLock_);
  capEnd_ += static_cast<std::int64_t>(kept);
  if (kept != bytes.size()) {
    if (::ftruncate(fd, capEnd_) != 0 || ::lseek(fd, capEnd_, SEEK_SET) < 0) {
      // The file can no longer be trusted to end with a whole line: stop writing.
      capFd_ = -1;
      capBroken_ = fd;
    }
  }
  capWritten_ += written;
  capLost_ += lost;
}

// On the capture queue: the last lines, then the close. Lines that arrive
// after this are no longer captured, so every counted line is in the file.
void MidiManager::closeCapture(std::optional<CaptureResult>* result) {
  flushCapture();
  std::lock_guard lock(capLock_);
  const int fd = capFd_ >= 0 ? capFd_ : capBroken_;
  if (fd < 0 || !capURL_) return;
  capLost_ += linesIn(capBuffer_);  // only after a broken file: the flush took the rest
  capBuffer_.clear();
  capFd_ = -1;
  capBroken_ = -1;
  capCount_ = capWritten_;  // what the file holds
  const bool closed = ::fsync(fd) == 0 && ::close(fd) == 0;
  if (!closed) ::close(fd);
  if (result) *result = CaptureResult{*capURL_, capWritten_, hostSeconds() - capStart_, capLost_};
  if (capLost_ > 0 || !closed) {
    std::cout << "! capture " << capURL_->filename().string() << " is incomplete: " << formatInt(capLost_)
              << " lines not written" << std::endl;
  }
}

std::optional<MidiManager::CaptureResult> MidiManager::stopCapture() {
  std::lock_guard control(capControl_);
  if (!capQueue_) return std::nullopt;
  capTimer_->cancel();
  capTimer_.reset();
  std::optional<CaptureResult> result;
  capQueue_->sync([&] { closeCapture(&result); });
  capQueue_.reset();
  return result;
}

bool MidiManager::capturing() const {
  std::lock_guard lock(capLock_);
  return capFd_ >= 0;
}

double MidiManager::captureSeconds() const {
  std::lock_guard lock(capLock_);
  return capFd_ >= 0 ? hostSeconds() - capStart_ : 0.0;
}

std::int64_t MidiManager::capCount() const {
  std::lock_guard lock(capLock_);
  return capCount_;
}

std::optional<std::filesystem::path> MidiManager::capURL() const {
  std::lock_guard lock(capLock_);
  return capURL_;
}

MidiManager::CaptureState MidiManager::captureState() const {
  std::lock_guard lock(capLock_);
  CaptureState s;
  s.active = capFd_ >= 0;
  s.messages = capCount_;
  if (s.active) {
    s.seconds = hostSeconds() - capStart_;
    s.file = capURL_;
  }
  return s;
}

}  // namespace ondrel
