#pragma once
// User data is written atomically: a temporary file in the same folder, fsync,
// then rename over the target, so a crash leaves the old or the new file, never
// a torn one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

// Throws std::system_error on failure; the target is untouched then.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// Whole file as bytes; nothing when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

}  // namespace ondrel
