#pragma once
// The command line of ondrel-render: what to play, through which sound and
// room, with which settings, for how long, into which file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ondrel::render {

// The longest render, by --seconds or by an event list's own length: a day.
inline constexpr double kMaxRenderSeconds = 86400;

// A command line that cannot be used; the message says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RenderOptions {
  std::filesystem::path resources = ".";           // mods/ and room/ live here
  std::optional<std::filesystem::path> bankDir;    // else the built-in "alto" mod
  std::string phrase = "demo";                     // demo, ballad, scale or note
  std::optional<std::filesystem::path> eventsFile; // a JSON event list instead of a phrase
  int note = 60;                                   // the "note" phrase
  double breath = 0.7;
  double hold = 1.0;                               // seconds
  std::optional<std::string> room;                 // else the reverb setting
  std::vector<std::pair<std::string, std::string>> sets;  // --set key=value, in order
  std::optional<double> seconds;                   // else the list's length + 0.3 s
  std::optional<std::uint64_t> seed;
  std::filesystem::path out;
  std::optional<std::filesystem::path> paritySet;  // the parity render set into this folder
  bool help = false;
};

// Throws UsageError.
RenderOptions parseOptions(const std::vector<std::string>& args);

const char* usageText();

}  // namespace ondrel::render
