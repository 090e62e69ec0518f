#pragma once
// Reading a whole file whose size the program does not control (capture logs,
// settings documents, files a user dropped into a folder): only a regular
// file is read, never a FIFO or a device that could block or never end, and
// its size is checked before anything is read.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace ondrel {

// The file's bytes, or nothing when it holds more than `limit` bytes (also
// when it grows past the limit while being read). Throws std::system_error
// when it cannot be opened or read, or is not a regular file.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t limit);

}  // namespace ondrel
