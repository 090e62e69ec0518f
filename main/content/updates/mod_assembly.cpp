// Assembly of one mod folder in a new generation, file by file from the
// cheapest source known to hold the right bytes: the installed copy, the
// application's own copy, or a download.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "content/mods/mod_manifest.h"
#include "content/updates/content_updater.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

// A plain write: the folder is not visible to anyone until its generation commits.
void writeFile(const fs::path& p, const std::string& bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + p.string());
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      throw std::system_error(e, std::generic_category(), "cannot write " + p.string());
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "cannot write " + p.string());
}

// The application's copy serves when its size matches and then its hash.
bool builtInCopyMatches(const fs::path& candidate, const ContentFile& file) {
  std::error_code ec;
  auto size = fs::file_size(candidate, ec);
  if (ec || static_cast<std::int64_t>(size) != file.size) return false;
  try {
    return sha256Of(candidate) == file.sha256;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void ContentUpdater::assemble(const ContentRelease& release, const std::optional<ContentRelease>& old,
                              const fs::path& into, const fs::path& tmp) {
  fs::create_directories(into);
  for (const auto& [path, file] : release.files) {  // byte order of the paths
    const fs::path target = into / path;
    fs::create_directories(target.parent_path());

    if (old) {
      auto before = old->files.find(path);
      auto mods = store_->modsDir();
      if (before != old->files.end() && before->second == file && mods) {
        const fs::path installedCopy = *mods / release.mod / path;
        std::error_code ec;
        const auto size = fs::file_size(installedCopy, ec);
        if (!ec && static_cast<std::int64_t>(size) == file.size) {
          // The current record is trusted once the size agrees (a cut
          // write leaves a short file); no re-hashing.
          fs::copy_file(installedCopy, target);
          continue;
        }
      }
    }

    const fs::path builtIn = bundleMods_ / release.mod / path;
    if (builtInCopyMatches(builtIn, file)) {
      fs::copy_file(builtIn, target);
      continue;
    }

    fs::path downloaded;
    try {
      downloaded = fetchBlob(file, tmp);
    } catch (const std::exception& e) {
      // Named by its place in the mod: the blob's hash tells the player nothing.
      throw ContentError(path + ": " + e.what());
    }
    fs::rename(downloaded, target);
  }

  writeFile(into / ".content.json", release.json().dump());

  auto manifest = ModManifest::read(into, false);
  if (!manifest || manifest->id != release.mod || manifest->version != release.version || !manifest->ready())
    throw ContentError::bad(release.mod + ": the downloaded folder is not a playable sax");
}

}  // namespace ondrel
