#include "takes/render/cached_render.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <system_error>

#include "common/numbers.h"

namespace ondrel {

namespace fs = std::filesystem;

RenderFiles& RenderFiles::shared() {
  static RenderFiles* files = new RenderFiles();
  return *files;
}

RenderFiles::Claim::~Claim() {
  if (files_) files_->release(file_);
}

RenderFiles::Claim RenderFiles::claim(const fs::path& file) {
  std::unique_lock<std::mutex> guard(lock_);
  released_.wait(guard, [&] { return busy_.count(file) == 0; });
  busy_.insert(file);
  return Claim(this, file);
}

void RenderFiles::release(const fs::path& file) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    busy_.erase(file);
  }
  released_.notify_all();
}

fs::path partialName(const fs::path& file) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = ++counter;
  return file.parent_path() / ("." + file.filename().string() + "." + formatInt(::getpid()) + "-" +
                               formatInt(static_cast<std::int64_t>(n)) + ".part");
}

bool renderCached(const fs::path& file, const std::function<void(const fs::path& partial)>& render) {
  const RenderFiles::Claim claim = RenderFiles::shared().claim(file);
  if (fs::exists(file)) return true;
  fs::create_directories(file.parent_path());
  const fs::path partial = partialName(file);
  try {
    render(partial);
    fs::rename(partial, file);
  } catch (...) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw;
  }
  return false;
}

}  // namespace ondrel
