#pragma once
// What the take listings show of a file: its creation time (birth time where
// the file system keeps one, else the last modification), its size, and the
// length of an audio file. Each answers nothing (or 0) when it cannot tell.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace ondrel {

std::optional<std::chrono::system_clock::time_point> fileCreated(const std::filesystem::path& path);

// Size of a regular file; nothing otherwise.
std::optional<std::uintmax_t> regularFileSize(const std::filesystem::path& path);

// Frames divided by the sample rate; 0 when the file is not readable audio
// (only regular files are opened).
double audioSeconds(const std::filesystem::path& path);

}  // namespace ondrel
