// Raw capture: lines are built by the receive path into a memory buffer; the
// capture queue appends the buffer to the file twice a second.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "host/midi/midi_manager.h"

namespace ondrel {

namespace {

// A failed write loses those bytes; the capture goes on.
void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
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
    capBuffer_.clear();
    capStart_ = hostSeconds();
  }
  capQueue_ = std::make_unique<SerialQueue>("pemblo.capture");
  capTimer_ = capQueue_->schedule(captureFlushInterval_, captureFlushInterval_, [this] { flushCapture(); });
}

// On the capture queue only, so writes never overlap and never follow the close.
void MidiManager::flushCapture() {
  std::string bytes;
  int fd = -1;
  {
    std::lock_guard lock(capLock_);
    bytes.swap(capBuffer_);
    fd = capFd_;
  }
  if (!bytes.empty() && fd >= 0) writeAll(fd, bytes);
}

// On the capture queue: the last lines, then the close. Lines that arrive
// after this are no longer captured, so every counted line is in the file.
void MidiManager::closeCapture(std::optional<CaptureResult>* result) {
  flushCapture();
  std::string rest;
  int fd = -1;
  {
    std::lock_guard lock(capLock_);
    if (capFd_ < 0 || !capURL_) return;
    rest.swap(capBuffer_);
    fd = capFd_;
    capFd_ = -1;
    if (result) *result = CaptureResult{*capURL_, capCount_, hostSeconds() - capStart_};
  }
  writeAll(fd, rest);
  ::close(fd);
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

}  // namespace ondrel
