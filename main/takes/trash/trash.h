#pragma once
// The desktop's Trash, in the freedesktop.org Trash layout, kept
// by ourselves because an undo must know where each file went.
//
// A file on the home trash's device goes to $XDG_DATA_HOME/Trash
// (~/.local/share/Trash); a file on another device goes to the trash of that
// device's top directory ($topdir/.Trash/$uid when an administrator made a
// sticky, non-link $topdir/.Trash, else $topdir/.Trash-$uid). A file is only
// ever renamed into a trash, never copied. Its name is reserved by creating
// info/<name>.trashinfo exclusively, so two processes never take one name.
//
// Any thread; the file system serialises what matters.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ondrel {

struct TrashedFile {
  std::filesystem::path from;   // where the file was
  std::filesystem::path trash;  // <trash>/files/<name>
  std::filesystem::path info;   // <trash>/info/<name>.trashinfo
};

class Trash {
 public:
  struct Options {
    // The folder holding the home trash; none: $XDG_DATA_HOME, else
    // ~/.local/share.
    std::optional<std::filesystem::path> dataHome;
    // The device of a path (not following a final link); tests move paths
    // onto other devices with it. None: lstat.
    std::function<std::optional<dev_t>(const std::filesystem::path&)> deviceOf;
    uid_t uid = static_cast<uid_t>(-1);  // -1: the process's user
  };

  Trash() : Trash(Options{}) {}
  explicit Trash(Options options);

  // Moves `file` into the trash of its device and tells where it went.
  // Throws std::system_error (the file stays where it was).
  TrashedFile moveToTrash(const std::filesystem::path& file) const;

  // Moves a trashed file back, never replacing anything at `from`, and
  // removes its .trashinfo. Throws std::system_error.
  static void restore(const TrashedFile& trashed);

  // The home trash folder ($XDG_DATA_HOME/Trash).
  std::filesystem::path homeTrash() const { return dataHome_ / "Trash"; }

  // The text of a .trashinfo: Path percent-encoded, DeletionDate in local
  // time as YYYY-MM-DDThh:mm:ss.
  static std::string infoText(const std::string& path, std::time_t deleted);

 private:
  struct Place {
    std::filesystem::path dir;                  // the trash folder (files/ and info/ inside)
    std::optional<std::filesystem::path> topdir;  // for relative Path lines
  };
  std::optional<dev_t> device(const std::filesystem::path& p) const;
  Place placeFor(const std::filesystem::path& file) const;

  std::filesystem::path dataHome_;
  std::function<std::optional<dev_t>(const std::filesystem::path&)> deviceOf_;
  uid_t uid_;
};

}  // namespace ondrel
