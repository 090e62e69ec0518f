#pragma once
// Keeping file access of a mod inside its folder.

#include <filesystem>
#include <optional>
#include <string>

namespace ondrel {

// Where the symbolic links of a mod may lead. A mod of the installation is
// trusted: packagers (and `cp -rs`) link its files in from elsewhere. A mod
// the player or an update put in place keeps its links inside its folder.
enum class ModLinks { insideOnly, trusted };

inline ModLinks modLinks(bool builtin) { return builtin ? ModLinks::trusted : ModLinks::insideOnly; }

// Whether `path`, once every symbolic link of it that exists is followed,
// still lies strictly below `dir` (itself resolved the same way); always
// for trusted links.
bool staysInsideMod(const std::filesystem::path& dir, const std::filesystem::path& path,
                    ModLinks links = ModLinks::insideOnly);

// A regular file's bytes (a fifo or device is never opened), or nothing.
std::optional<std::string> readModFile(const std::filesystem::path& path);

}  // namespace ondrel
