#pragma once
// What the take listings show of a file: its creation time (birth time where
// the file system keeps one, else the last modification), its size, and the
// length of an audio file. Each answers nothing (or 0) when it cannot tell.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ondrel {

std::optional<std::chrono::system_clock::time_point> fileCreated(const std::filesystem::path& path);

// Size of a regular file; nothing otherwise.
std::optional<std::uintmax_t> regularFileSize(const std::filesystem::path& path);

// Frames divided by the sample rate; 0 when the file is not readable audio
// (only regular files are opened).
double audioSeconds(const std::filesystem::path& path);

// The WAV file `name` in `folder`, as a client names it: nothing for an empty
// name, one holding "/" or "..", one not ending in ".wav" exactly (a render
// still being written has a ".part" name), or a file that does not exist.
std::optional<std::filesystem::path> wavFileIn(const std::filesystem::path& folder, std::string_view name);

}  // namespace ondrel
