#include "takes/trash/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "common/atomic_file.h"
#include "common/numbers.h"
#include "common/url_path.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

// A trash name leaves room for ".trashinfo" and a number within 255 bytes.
constexpr std::size_t kMaxTrashNameBytes = 200;

[[noreturn]] void fail(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

fs::path defaultDataHome() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return fs::path(x);
  const char* home = std::getenv("HOME");
  return fs::path(home && home[0] ? home : "/") / ".local" / "share";
}

// A folder of ours inside a trash: made when missing (0700), and refused
// when it is a link or belongs to someone else.
void ensureOwnFolder(const fs::path& dir, uid_t uid) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, dir.string());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) fail(errno, dir.string());
  if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, dir.string());
  if (st.st_uid != uid) fail(EACCES, dir.string());
}

void ensureTrashFolders(const fs::path& trash, uid_t uid) {
  ensureOwnFolder(trash, uid);
  ensureOwnFolder(trash / "files", uid);
  ensureOwnFolder(trash / "info", uid);
}

// A taken name gets a number after it: take.wav, take.wav.2, take.wav.3 ...
std::string numberedName(const std::string& name, int n) {
  return n == 1 ? name : name + "." + formatInt(n);
}

std::string shortened(std::string name) {
  if (name.size() <= kMaxTrashNameBytes) return name;
  std::size_t n = kMaxTrashNameBytes;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  name.resize(n);
  return name;
}

}  // namespace

Trash::Trash(Options options)
    : dataHome_(options.dataHome ? *options.dataHome : defaultDataHome()),
      deviceOf_(std::move(options.deviceOf)),
      uid_(options.uid == static_cast<uid_t>(-1) ? ::getuid() : options.uid) {}

std::optional<dev_t> Trash::device(const fs::path& p) const {
  if (deviceOf_) return deviceOf_(p);
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

std::string Trash::infoText(const std::string& path, std::time_t deleted) {
  std::tm local{};
  localtime_r(&deleted, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  return "[Trash Info]\nPath=" + percentEncodePath(path) + "\nDeletionDate=" + date + "\n";
}

Trash::Place Trash::placeFor(const fs::path& file) const {
  const auto fileDev = device(file);
  if (!fileDev) fail(errno ? errno : ENOENT, file.string());

  // The home trash, when the file lives on its device.
  std::error_code ec;
  fs::create_directories(dataHome_, ec);
  const auto homeDev = device(dataHome_);
  if (homeDev && *homeDev == *fileDev) return Place{homeTrash(), std::nullopt};

  // Otherwise the top directory of the file's device: the highest folder
  // above it that is still on that device.
  fs::path dir = fs::canonical(file.parent_path(), ec);
  if (ec) fail(ec.value(), file.parent_path().string());
  while (dir.has_parent_path() && dir.parent_path() != dir) {
    const auto up = device(dir.parent_path());
    if (!up || *up != *fileDev) break;
    dir = dir.parent_path();
  }
  const fs::path topdir = dir;
  const std::string uid = formatInt(static_cast<std::int64_t>(uid_));

  // An administrator's shared .Trash counts only when it is a real folder
  // with the sticky bit; a link or a folder anyone could swap is not used.
  const fs::path shared = topdir / ".Trash";
  struct stat st {};
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    try {
      ensureTrashFolders(shared / uid, uid_);
      return Place{shared / uid, topdir};
    } catch (const std::system_error&) {
      // Fall through to the per-user trash of the device.
    }
  }
  const fs::path own = topdir / (".Trash-" + uid);
  ensureTrashFolders(own, uid_);
  return Place{own, topdir};
}

TrashedFile Trash::moveToTrash(const fs::path& file) const {
  const fs::path from = fs::absolute(file).lexically_normal();
  const Place place = placeFor(from);
  if (!place.topdir) ensureTrashFolders(place.dir, uid_);

  std::string pathLine = from.string();
  if (place.topdir) pathLine = from.lexically_relative(*place.topdir).string();
  const std::string text = infoText(pathLine, std::time(nullptr));
  const std::string base = shortened(from.filename().string());

  for (int n = 1; n < 100000; ++n) {
    const std::string name = numberedName(base, n);
    const fs::path info = place.dir / "info" / (name + ".trashinfo");
    const fs::path target = place.dir / "files" / name;
    // The .trashinfo reserves the name: made exclusively, before the move.
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      fail(errno, info.string());
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int writeErr = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
      ::unlink(info.c_str());
      fail(written ? EIO : writeErr, info.string());
    }
    try {
      renameNoReplace(from, target);
    } catch (const std::system_error& e) {
      ::unlink(info.c_str());
      // A leftover file without its info holds this name: try the next.
      if (e.code().value() == EEXIST) continue;
      throw;
    }
    return TrashedFile{from, target, info};
  }
  fail(EEXIST, file.string());
}

void Trash::restore(const TrashedFile& trashed) {
  renameNoReplace(trashed.trash, trashed.from);
  std::error_code ignored;
  fs::remove(trashed.info, ignored);
}

}  // namespace ondrel
