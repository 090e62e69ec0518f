#pragma once
// The files the program writes again from what it read at start: the
// settings, the shell's user defaults, the account file. A file that is there
// but cannot be used (unreadable, not a regular file, cut short, not JSON,
// nested too deep, of the wrong shape) is never overwritten with defaults: it
// is moved aside as "<name>.unreadable-<yyyy-MM-dd_HH-mm-ss>" (the first free
// of that, -2, -3 …) before anything is written in its place, and the move is
// said once on standard output and in the change log. A missing file is no
// problem: the program starts on defaults without a word.
//
// Any thread; nothing is shared.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/json_read.h"
#include "common/read_file.h"

namespace ondrel {

struct ReadBackRules {
  std::string what;  // what the file is, for the line ("file cài đặt")
  std::uint64_t maxBytes = kMaxJsonDocumentBytes;
  // A further check of the parsed object: why it cannot be used, or nothing.
  std::function<std::optional<std::string>(const Json&)> check;
  // Where the line goes besides standard output (the change log).
  std::function<void(const std::string& line)> report;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

struct ReadBack {
  std::optional<Json> doc;          // the file's object, when it could be used
  std::string problem;              // why the file there could not be used; empty otherwise
  std::optional<std::filesystem::path> movedTo;  // where that file went

  bool unusable() const { return !problem.empty(); }
  // An unusable file that could not be moved aside: it stays, and nothing
  // may be written over it during this run.
  bool keepOff() const { return unusable() && !movedTo; }
};

// A JSON object read from one of our files, or why it could not be.
struct JsonFileRead {
  std::optional<Json> doc;
  bool missing = false;  // nothing at the path
  std::string problem;   // something there that cannot be used: why, in the player's words
};
JsonFileRead readJsonObjectFile(const std::filesystem::path& file, std::uint64_t maxBytes = kMaxJsonDocumentBytes);

// Reads `file` as a JSON object by `rules`; an unusable file is moved aside
// and reported.
ReadBack readBack(const std::filesystem::path& file, const ReadBackRules& rules);

}  // namespace ondrel
