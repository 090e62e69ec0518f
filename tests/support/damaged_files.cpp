/*
 * Produces damaged files for tests and finds the copies that were set aside. damageRows supplies
 * the kinds to loop over, makeDamaged creates each one on disk, and damagedBytes gives the text
 * both for writing and for later comparison. FIFOs and folders have no text and are made by system
 * calls instead.
 */
#include "support/damaged_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace ondrel::testing {

namespace fs = std::filesystem;

const std::vector<DamageRow>& damageRows() {
  static const std::vector<DamageRow> rows = {
      {Damage::empty, "empty"},         {Damage::cut, "cut short"},
      {Damage::notJson, "not JSON"},    {Damage::wrongShape, "wrong shape"},
      {Damage::deep, "nested deep"},    {Damage::badUtf8, "invalid UTF-8"},
      {Damage::fifo, "a FIFO"},         {Damage::folder, "a folder"},
      {Damage::noPermission, "no permission"},
  };
  return rows;
}

// Three levels give [[[]]].
std::string nestedJson(int levels) { return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']'); }

std::string damagedBytes(Damage damage, const std::string& good) {
  switch (damage) {
    case Damage::empty: return "";
    // Rounds down, so 11 bytes leave 5.
    case Damage::cut: return good.substr(0, good.size() / 2);
    case Damage::notJson: return "settings were here\n";
    // Valid JSON, but with an array at the top where an object may be expected.
    case Damage::wrongShape: return "[1, 2, 3]";
    case Damage::deep: return "{\"metrics\": " + nestedJson(60000) + "}";
    // c3 opens a two-byte sequence that 28 cannot continue, and ff occurs nowhere in UTF-8.
    case Damage::badUtf8: return "{\"name\": \"\xc3\x28\xff\"}";
    case Damage::noPermission: return good;
    case Damage::fifo:
    case Damage::folder: return "";
  }
  return "";
}

bool makeDamaged(const fs::path& file, Damage damage, const std::string& good) {
  fs::create_directories(file.parent_path());
  if (damage == Damage::noPermission && ::geteuid() == 0) return false;  // root reads everything
  // Returns before the stream below, since opening a FIFO for writing would block until a reader
  // came. An existing path makes mkfifo fail, giving false.
  if (damage == Damage::fifo) return ::mkfifo(file.c_str(), 0644) == 0;
  if (damage == Damage::folder) return fs::create_directory(file);
  std::ofstream(file, std::ios::binary) << damagedBytes(damage, good);
  // Comes after the write, because a file without permissions could not be opened to fill it.
  if (damage == Damage::noPermission) fs::permissions(file, fs::perms::none);
  return true;
}

std::vector<fs::path> keptAside(const fs::path& file) {
  std::vector<fs::path> out;
  const std::string prefix = file.filename().string() + ".unreadable-";
  std::error_code ec;
  // The error code replaces exceptions: a missing folder yields an empty list. Entries come in no
  // particular order.
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(prefix)) out.push_back(it->path());
  return out;
}

}  // namespace ondrel::testing
