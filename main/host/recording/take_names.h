#pragma once
// Names of take files, the one cleaning of take names in the program (the
// take service reuses it). A take is written as <base>.wav next to its
// <base>.performance.json; the base comes from the player's text or, without
// one, from the local date and time.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

// Longest base kept from the player's text: 80 characters (grapheme clusters),
// and at most 200 bytes so that "-<n>.performance.json" still fits a file name.
inline constexpr std::size_t kTakeNameMaxChars = 80;
inline constexpr std::size_t kTakeNameMaxBytes = 200;

// The player's text as a file base: path and shell-special characters
// (/ \ : ? * " < > |) and control characters (U+0000-U+001F, U+007F) removed,
// spaces trimmed and dots tidied (tidyNameDots) at both ends, cut to the
// limits above. May be empty.
std::string cleanTakeName(std::string_view name);

// Runs of dots made one, dots at either end removed: a name never holds
// ".." (which every resolver refuses) nor ends in "." ("a." would give
// "a..wav").
std::string tidyNameDots(std::string name);

// <prefix>yyyy-MM-dd_HH-mm-ss in local time.
std::string defaultTakeName(std::chrono::system_clock::time_point now, std::string_view prefix = "Ondrel_");

// The cleaned name, or the dated default when nothing is left of it.
std::string takeBaseName(const std::optional<std::string>& name, std::chrono::system_clock::time_point now,
                         std::string_view prefix = "Ondrel_");

// <base>.wav for attempt 1, <base>-<n>.wav for attempt n >= 2.
std::string takeFileName(std::string_view base, int attempt);

// The take's performance log beside it: ".wav" replaced by ".performance.json".
std::filesystem::path performancePathFor(const std::filesystem::path& take);

}  // namespace ondrel
