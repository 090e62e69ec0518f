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
  std::lock_guard control(capture_.control);
  if (capture_.queue) return;
  // Created exclusively: a capture never replaces an existing file.
  const int fd = ::open(url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + url.string());
  {
    std::lock_guard lock(capture_.lock);
    capture_.fd = fd;
    capture_.url = url;
    capture_.count = 0;
    capture_.written = 0;
    capture_.lost = 0;
    capture_.end = 0;
    capture_.buffer.clear();
    capture_.start = hostSeconds();
  }
  capture_.queue = std::make_unique<SerialQueue>("pemblo.capture");
  capture_.timer = capture_.queue->schedule(captureFlushInterval_, captureFlushInterval_, [this] { flushCapture(); });
}

// On the capture queue only, so writes never overlap and never follow the
// close. Only whole lines stay in the file: after a failed write the file is
// cut back to the end of its last whole line, and later lines follow that.
void MidiManager::flushCapture() {
  std::string bytes;
  int fd = -1;
  {
    std::lock_guard lock(capture_.lock);
    bytes.swap(capture_.buffer);
    fd = capture_.fd;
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
  std::lock_guard lock(capture_.lock);
  capture_.end += static_cast<std::int64_t>(kept);
  if (kept != bytes.size()) {
    if (::ftruncate(fd, capture_.end) != 0 || ::lseek(fd, capture_.end, SEEK_SET) < 0) {
      // The file can no longer be trusted to end with a whole line: stop writing.
      capture_.fd = -1;
      capture_.broken = fd;
    }
  }
  capture_.written += written;
  capture_.lost += lost;
}

// On the capture queue: the last lines, then the close. Lines that arrive
// after this are no longer captured, so every counted line is in the file.
void MidiManager::closeCapture(std::optional<CaptureResult>* result) {
  flushCapture();
  std::lock_guard lock(capture_.lock);
  const int fd = capture_.fd >= 0 ? capture_.fd : capture_.broken;
  if (fd < 0 || !capture_.url) return;
  capture_.lost += linesIn(capture_.buffer);  // only after a broken file: the flush took the rest
  capture_.buffer.clear();
  capture_.fd = -1;
  capture_.broken = -1;
  capture_.count = capture_.written;  // what the file holds
  const bool closed = ::fsync(fd) == 0 && ::close(fd) == 0;
  if (!closed) ::close(fd);
  if (result) *result = CaptureResult{*capture_.url, capture_.written, hostSeconds() - capture_.start, capture_.lost};
  if (capture_.lost > 0 || !closed) {
    std::cout << "! capture " << capture_.url->filename().string() << " is incomplete: " << formatInt(capture_.lost)
              << " lines not written" << std::endl;
  }
}

std::optional<MidiManager::CaptureResult> MidiManager::stopCapture() {
  std::lock_guard control(capture_.control);
  if (!capture_.queue) return std::nullopt;
  capture_.timer->cancel();
  capture_.timer.reset();
  std::optional<CaptureResult> result;
  capture_.queue->sync([&] { closeCapture(&result); });
  capture_.queue.reset();
  return result;
}

bool MidiManager::capturing() const {
  std::lock_guard lock(capture_.lock);
  return capture_.fd >= 0;
}

double MidiManager::captureSeconds() const {
  std::lock_guard lock(capture_.lock);
  return capture_.fd >= 0 ? hostSeconds() - capture_.start : 0.0;
}

std::int64_t MidiManager::capCount() const {
  std::lock_guard lock(capture_.lock);
  return capture_.count;
}

std::optional<std::filesystem::path> MidiManager::capturePath() const {
  std::lock_guard lock(capture_.lock);
  return capture_.url;
}

MidiManager::CaptureState MidiManager::captureState() const {
  std::lock_guard lock(capture_.lock);
  CaptureState s;
  s.active = capture_.fd >= 0;
  s.messages = capture_.count;
  if (s.active) {
    s.seconds = hostSeconds() - capture_.start;
    s.file = capture_.url;
  }
  return s;
}

}  // namespace ondrel
