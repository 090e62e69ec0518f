/*
 * Makes sure a cache file is rendered by one thread at a time and appears under its final name
 * only when complete. renderCached claims the file in the process-wide RenderFiles set, checks
 * whether it exists, and otherwise renders to a partialName and renames it.
 */
#include "takes/render/cached_render.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <system_error>

#include "common/held_file.h"
#include "common/numbers.h"

namespace ondrel {

namespace fs = std::filesystem;

RenderFiles& RenderFiles::shared() {
  // Allocated once and never destroyed, so a claim that ends during process exit still finds a
  // live set.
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
  // Waiters may want different files, so all are woken; waking just one could pick a thread whose
  // file is still busy.
  released_.notify_all();
}

fs::path partialName(const fs::path& file) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = ++counter;
  return file.parent_path() / ("." + file.filename().string() + "." + formatInt(::getpid()) + "-" +
                               formatInt(static_cast<std::int64_t>(n)) + ".part");
}

// For ".a.wav.123-4.part" the suffix is cut, the last dot leaves "123-4", and both sides of the
// dash must be digits. ".a.part" fails because its one remaining dot is the leading one.
bool isPartialRender(std::string_view name) {
  if (name.size() < 2 || name.front() != '.' || !name.ends_with(".part")) return false;
  name.remove_suffix(5);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view stamp = name.substr(dot + 1);  // <pid>-<n>
  const auto dash = stamp.find('-');
  const auto digits = [](std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dash != std::string_view::npos && digits(stamp.substr(0, dash)) && digits(stamp.substr(dash + 1));
}

bool renderCached(const fs::path& file, const std::function<void(const fs::path& partial)>& render) {
  const RenderFiles::Claim claim = RenderFiles::shared().claim(file);
  // Checked under the claim: a request that waited for another thread's render finds the finished
  // file here.
  if (fs::exists(file)) return true;
  fs::create_directories(file.parent_path());
  const fs::path partial = partialName(file);
  const HeldFile held(partial);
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
