// Installation: a new generation folder holding every planned mod, unchanged
// ones copied from the current generation and changed ones assembled; it
// becomes current only at the commit, and the sweep then deletes every
// generation but the current and the previous one.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include "content/updates/content_updater.h"
#include "content/updates/content_url.h"
#include "common/numbers.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

void removeTree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

void copyTree(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// fsync of every file and folder below `root`, and of `root` itself, so that
// a power cut after the commit finds the generation's content on the disk.
// Throws ContentError naming what could not be synced.
void syncTree(const fs::path& root) {
  auto syncPath = [](const fs::path& p, bool folder) {
    const int fd = ::open(p.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) throw ContentError("cannot sync " + p.string() + " to the disk");
  };
  std::vector<fs::path> folders{root};
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) continue;
    if (it->is_directory()) {
      folders.push_back(it->path());
    } else if (it->is_regular_file()) {
      syncPath(it->path(), false);
    }
  }
  // Folders after their files, deepest first.
  for (auto f = folders.rbegin(); f != folders.rend(); ++f) syncPath(*f, true);
  syncPath(root.parent_path(), true);
}

// An installed copy is trusted only when each of its files has the
// catalog's size (a cut write leaves a short file).
bool copyLooksWhole(const fs::path& dir, const ContentRelease& release) {
  for (const auto& [relative, file] : release.files) {
    std::error_code ec;
    const auto size = fs::file_size(dir / relative, ec);
    if (ec || size != static_cast<std::uintmax_t>(file.size)) return false;
  }
  return true;
}

std::string newGenerationName(std::int64_t serial) {
  std::string hex = newUUID().substr(0, 6);
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return "gen-" + formatInt(serial) + "-" + hex;
}

// Runs the clean-ups on every way out of an installation.
class InstallCleanup {
 public:
  InstallCleanup(fs::path generation, fs::path tmp) : generation_(std::move(generation)), tmp_(std::move(tmp)) {}
  ~InstallCleanup() {
    if (!committed) removeTree(generation_);
    removeTree(tmp_);
  }
  InstallCleanup(const InstallCleanup&) = delete;
  InstallCleanup& operator=(const InstallCleanup&) = delete;

  bool committed = false;

 private:
  fs::path generation_;
  fs::path tmp_;
};

}  // namespace

void ContentUpdater::install(const ContentCatalog& catalog, Report& report) {
  const std::map<std::string, ContentRelease> installed = store_->installed();
  std::map<std::string, ContentRelease> working = plan(catalog);
  if (working == installed) return;

  const fs::path root = store_->root();
  const std::string name = newGenerationName(catalog.serial);
  const fs::path generation = root / name;
  fs::create_directories(generation / "mods");
  const fs::path tmp = root / "tmp";
  removeTree(tmp);
  fs::create_directory(tmp);
  InstallCleanup cleanup(generation, tmp);

  std::vector<std::string> ids;
  for (const auto& entry : working) ids.push_back(entry.first);  // ascending
  for (const std::string& id : ids) {
    const ContentRelease release = working.at(id);
    const fs::path dest = generation / "mods" / id;
    auto current = installed.find(id);
    const bool isInstalled = current != installed.end();

    if (isInstalled && current->second == release) {
      if (auto mods = store_->modsDir(); mods && copyLooksWhole(*mods / id, release)) {
        copyTree(*mods / id, dest);
        continue;
      }
    }
    try {
      assemble(release, isInstalled ? std::optional<ContentRelease>(current->second) : std::nullopt, dest, tmp);
    } catch (const std::exception& e) {
      removeTree(dest);
      report.waiting.push_back(id);
      report.note = e.what();
      report.failed[id] = e.what();
      auto mods = store_->modsDir();
      if (isInstalled && mods) {
        // The mod keeps its installed release until a later check.
        copyTree(*mods / id, dest);
        working[id] = current->second;
      } else {
        working.erase(id);
      }
    }
  }

  std::set<std::string> all;
  for (const auto& entry : working) all.insert(entry.first);
  for (const auto& entry : installed) all.insert(entry.first);
  std::vector<std::string> changed;
  for (const std::string& id : all) {
    auto a = working.find(id);
    auto b = installed.find(id);
    bool same = a != working.end() && b != installed.end() && a->second == b->second;
    if (!same) changed.push_back(id);
  }
  report.changed = changed;
  if (changed.empty()) return;

  const std::optional<std::string> old = store_->state().gen;
  if (working.empty()) {
    removeTree(generation);
  } else {
    syncTree(generation);  // every file on the disk before state.json names it
  }
  try {
    store_->commit([&](ContentStore::State& s) {
      s.previous = old;
      s.gen = working.empty() ? std::nullopt : std::optional<std::string>(name);
      s.serial = catalog.serial;
      s.published = catalog.published;
    });
  } catch (const std::exception& e) {
    // Nothing changed: the new generation goes, the old stays current and
    // unswept.
    report.changed.clear();
    throw ContentError("cannot save the content state: " + std::string(e.what()));
  }
  cleanup.committed = true;
  sweep();
}

void ContentUpdater::sweep() {
  const ContentStore::State state = store_->state();
  std::set<std::string> keep;
  if (state.gen) keep.insert(*state.gen);
  if (state.previous) keep.insert(*state.previous);
  std::vector<fs::path> stale;
  std::error_code ec;
  fs::directory_iterator it(store_->root(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.rfind("gen-", 0) == 0 && !keep.count(entry)) stale.push_back(it->path());
  }
  for (const auto& p : stale) removeTree(p);
}

}  // namespace ondrel
