#pragma once
// The ways a file of ours can be found damaged, for the tables that run each
// reader of the program's own files over all of them: empty, cut short, not
// JSON, the wrong shape, nested too deep, invalid UTF-8, a FIFO, a folder,
// and a file the user may not read (a row only an unprivileged run can make).

#include <filesystem>
#include <string>
#include <vector>

namespace ondrel::testing {

enum class Damage { empty, cut, notJson, wrongShape, deep, badUtf8, fifo, folder, noPermission };

struct DamageRow {
  Damage damage;
  const char* what;
};

// Every kind, in a fixed order.
const std::vector<DamageRow>& damageRows();

// Puts the damaged file at `file` (its folder made first). `good` is a valid
// document of the reader, cut short for Damage::cut. False when the kind
// cannot be made here (no permission as root): the row is skipped.
bool makeDamaged(const std::filesystem::path& file, Damage damage, const std::string& good);

// The text written for a kind that is a regular file, to compare with what
// was kept aside; empty for a FIFO or a folder.
std::string damagedBytes(Damage damage, const std::string& good);

// JSON text nested `levels` arrays deep.
std::string nestedJson(int levels);

// The files beside `file` whose names start with its name and ".unreadable-".
std::vector<std::filesystem::path> keptAside(const std::filesystem::path& file);

}  // namespace ondrel::testing
