/*
 * Settles where the program keeps its data and, when asked, copies the data of older folders
 * there. The constructor picks the roots, derives the other folders from them, runs copyOnce and
 * then creates the folders. copyOnce walks each older tree through mergeEntry, which only adds
 * what the target lacks. A marker file ends the copying for later starts, and it is written only
 * after a run without failed entries.
 */
#include "model/paths.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/json_read.h"
#include "common/numbers.h"
#include "model/json_format.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

struct CopyCount {
  int copied = 0;
  int failed = 0;
};

// Looks at the link itself, so a dangling link counts as present. A failed lookup counts as
// absent.
bool existsNoFollow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Modification time of `from` onto `to`, links themselves included.
void copyTimes(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return;
  timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Moves the staged copy onto its final name unless something appeared there.
bool placeStaged(const fs::path& staging, const fs::path& target) {
  // The kernel tests and renames in one step; a separate test would leave a gap in which a new
  // file could be overwritten.
  return ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
}

void mergeEntry(const fs::path& from, const fs::path& to, bool atRoot, CopyCount& count) {
  std::error_code ec;
  const auto status = fs::symlink_status(from, ec);
  if (ec || status.type() == fs::file_type::not_found) return;
  const auto type = status.type();
  // The older folders themselves may be links; links inside them are copied as links.
  const bool folder = type == fs::file_type::directory || (atRoot && fs::is_directory(from, ec));
  if (folder) {
    fs::create_directories(to, ec);
    std::vector<fs::path> names;
    // The names are gathered first, so the directory is closed again before the recursion and deep
    // trees do not pile up open descriptors.
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename());
    for (const auto& name : names) {
      if (name == ".DS_Store") continue;
      // The older marker would stop the retry after a partial copy.
      if (atRoot && name == Paths::kMarkerName) continue;
      mergeEntry(from / name, to / name, false, count);
    }
    return;
  }
  if (type != fs::file_type::regular && type != fs::file_type::symlink) return;  // FIFOs, sockets, devices
  // What the target already has wins, which also lets a retry skip the files of an earlier partial
  // copy.
  if (existsNoFollow(to)) return;
  // "a.json" is staged as ".a.json.copying" in the same folder, so the final rename stays within
  // one directory.
  const fs::path staging = to.parent_path() / ("." + to.filename().string() + ".copying");
  // A leftover of an interrupted run would make the copy or the link creation fail.
  fs::remove(staging, ec);
  bool ok = false;
  if (type == fs::file_type::symlink) {
    auto target = fs::read_symlink(from, ec);
    if (!ec) fs::create_symlink(target, staging, ec);
    ok = !ec;
  } else {
    ok = fs::copy_file(from, staging, fs::copy_options::none, ec) && !ec;
    if (ok) fs::permissions(staging, fs::status(from, ec).permissions(), ec);
  }
  if (ok) {
    // Done before the rename, so the final name appears with its times already set.
    copyTimes(from, staging);
    if (placeStaged(staging, to)) {
      ++count.copied;
      return;
    }
    // errno still comes from the rename in placeStaged; no other call may come between.
    if (errno == EEXIST) {  // arrived meanwhile: never overwritten, not a failure
      fs::remove(staging, ec);
      return;
    }
  }
  fs::remove(staging, ec);
  ++count.failed;
}

// One folder, or one inside the other: copying would read what it writes.
bool overlaps(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const auto ca = fs::weakly_canonical(a, ec);
  // A path that cannot be resolved counts as overlapping, so copyOnce leaves that pair out.
  if (ec) return true;
  const auto cb = fs::weakly_canonical(b, ec);
  if (ec) return true;
  // Compares whole components, not characters: "/a/b" lies within "/a", but "/ab" does not.
  auto within = [](const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
      if (o->empty()) continue;  // trailing separator
      if (i == inner.end() || *i != *o) return false;
    }
    return true;
  };
  return within(ca, cb) || within(cb, ca);
}

}  // namespace

std::vector<std::string> Paths::copyOnce(const std::vector<Pair>& pairs, const fs::path& marker) {
  if (existsNoFollow(marker)) return {};
  std::vector<Pair> kept;
  for (const auto& pair : pairs) {
    std::error_code ec;
    if (!fs::is_directory(pair.first, ec)) continue;
    if (overlaps(pair.first, pair.second)) continue;
    kept.push_back(pair);
  }
  CopyCount count;
  std::vector<std::string> lines;
  for (const auto& [from, to] : kept) {
    // The count runs on over all pairs: 3 after the first and 5 after the second reports 2 for the
    // second.
    const int before = count.copied;
    mergeEntry(from, to, true, count);
    lines.push_back(from.string() + " → " + to.string() + ": " + formatInt(count.copied - before) + " file");
  }
  // Returning before the marker is written is what makes the next start try again.
  if (count.failed > 0) {
    lines.push_back(formatInt(count.failed) + " file chưa chép được (thử lại lần mở sau)");
    return lines;
  }
  // Also reached when no pair was kept: the marker then records 0 files, and later starts do not
  // look again.
  Json doc{{"copied", iso8601Now()}, {"files", count.copied}, {"from", Json::array()}, {"to", Json::array()}};
  for (const auto& [from, to] : kept) {
    doc["from"].push_back(from.string());
    doc["to"].push_back(to.string());
  }
  std::error_code ec;
  fs::create_directories(marker.parent_path(), ec);
  try {
    writeFileAtomically(marker, prettyJson(doc));
  } catch (const std::exception&) {
    // The next start looks again.
  }
  return lines;
}

Paths::Paths(const std::optional<std::string>& dataDir, const std::optional<std::string>& legacyDir,
             bool copyLegacy, const UserFolders& folders) {
  std::vector<Pair> sources;
  if (dataDir) {
    const fs::path d(*dataDir);
    support_ = d / "support";
    recordings_ = d / "recordings";
    previews_ = d / "previews";
    // Without an older root there is nothing to copy (an empty one would
    // name ./support).
    if (legacyDir && !legacyDir->empty()) {
      const fs::path l(*legacyDir);
      sources = {{l / "support", support_}, {l / "recordings", recordings_}};
    }
  } else {
    support_ = folders.appSupport / "Ondrel";
    recordings_ = folders.music / "Ondrel";
    previews_ = folders.caches / "Ondrel" / "previews";
    std::error_code ec;
    const char* older = "Vurline";
    // One hit in either place selects the name for both sources.
    if (fs::exists(folders.appSupport / "Pemblo", ec) || fs::exists(folders.music / "Pemblo", ec))
      older = "Pemblo";
    sources = {{folders.appSupport / older, support_}, {folders.music / older, recordings_}};
  }
  profiles_ = support_ / "profiles";
  styles_ = support_ / "styles";
  mods_ = support_ / "mods";
  // A sibling of the previews folder: with the data root "/x" this is "/x/replays".
  replays_ = previews_.parent_path() / "replays";
  if (copyLegacy && !sources.empty()) legacyCopy = copyOnce(sources, legacyMarker());
  // Errors are ignored here, so a folder that cannot be made does not stop the start. recordings_
  // is not among them; TakeRecorder::start creates the folder it is given.
  for (const auto* dir : {&support_, &styles_, &mods_, &previews_, &replays_}) {
    std::error_code ec;
    fs::create_directories(*dir, ec);
  }
}

}  // namespace ondrel
