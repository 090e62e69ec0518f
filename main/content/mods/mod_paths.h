#pragma once
// Keeping file access of a mod inside its folder.

#include <filesystem>
#include <optional>
#include <string>

namespace ondrel {

// Whether `path`, once every symbolic link of it that exists is followed,
// still lies strictly below `dir` (itself resolved the same way).
bool staysInsideMod(const std::filesystem::path& dir, const std::filesystem::path& path);

// A regular file's bytes (a fifo or device is never opened), or nothing.
std::optional<std::string> readModFile(const std::filesystem::path& path);

}  // namespace ondrel
