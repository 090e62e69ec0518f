#pragma once
// Whole-file reads for the engine's loaders, with the system's reason on failure.

#include <filesystem>
#include <string>
#include <vector>

namespace ondrel {

// Throws std::system_error naming the path.
std::string readFileBytes(const std::filesystem::path& path);

// Raw little-endian 32-bit floats: byte count / 4 values, up to 3 trailing
// bytes ignored. Read straight into the buffer (banks can be large).
// Throws std::system_error naming the path.
std::vector<float> readFloatFile(const std::filesystem::path& path);

}  // namespace ondrel
