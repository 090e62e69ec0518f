#pragma once
// One render file of a cache folder. A file is never rendered twice at once:
// a second request for it waits for the first and then finds it. A render
// writes a hidden temporary name in the same folder (".<name>.<pid>-<n>.part",
// which no resolver serves) and renames it into place only when complete, so
// a failed or killed render never leaves a file that counts as finished.
// Any thread; the render itself runs on the calling thread.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>

namespace ondrel {

// The set of cache files being rendered in this process.
class RenderFiles {
 public:
  // The one set of the process: previews, replays and A/B renders share it.
  static RenderFiles& shared();

  class Claim {
   public:
    Claim(Claim&& other) noexcept : files_(other.files_), file_(std::move(other.file_)) { other.files_ = nullptr; }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    Claim& operator=(Claim&&) = delete;
    ~Claim();

   private:
    friend class RenderFiles;
    Claim(RenderFiles* files, std::filesystem::path file) : files_(files), file_(std::move(file)) {}
    RenderFiles* files_;
    std::filesystem::path file_;
  };

  // Waits while another thread holds `file`, then holds it until the claim ends.
  Claim claim(const std::filesystem::path& file);

 private:
  void release(const std::filesystem::path& file);

  std::mutex lock_;
  std::condition_variable released_;
  std::set<std::filesystem::path> busy_;
};

// The hidden name a render of `file` writes first. The render holds it
// (HeldFile, common/held_file.h) while it writes, so that a program starting
// meanwhile takes only a killed render's file for a leftover.
std::filesystem::path partialName(const std::filesystem::path& file);

// Whether `name` is such a hidden name (".<name>.<pid>-<n>.part").
bool isPartialRender(std::string_view name);

// Under the claim of `file`: when it exists, returns true (cached) and does
// nothing else. Otherwise makes its folder (a cache cleaner may have removed
// it), calls `render` with a temporary path in that folder and renames the
// result to `file`; on failure removes the temporary file and rethrows.
// Returns false after a render.
bool renderCached(const std::filesystem::path& file,
                  const std::function<void(const std::filesystem::path& partial)>& render);

}  // namespace ondrel
