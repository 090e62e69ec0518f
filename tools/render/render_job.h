#pragma once
// One offline render of ondrel-render: the offline render path (the voice and
// the room stage at 48 kHz in blocks of 1024 frames) into a 24-bit stereo WAV
// file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

#include "render_options.h"

namespace ondrel::render {

// A render that could not be made (missing sound, unreadable events, a file
// that cannot be written); nothing is left at the output path then.
class RenderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RenderReport {
  std::filesystem::path file;
  std::int64_t frames = 0;
  double peak = 0;            // largest sample magnitude written
  std::string sound;          // the bank folder played
  std::string room;           // the room preset
  bool roomMissing = false;   // reverb asked for but the room's response is not there
};

// The peak after `samples`, given the peak before them. A NaN sample counts as
// full scale: it is no sound at all, and must not pass for a quiet one.
double peakAfter(double peak, std::span<const float> samples);

inline constexpr double kRenderRate = 48000;
inline constexpr int kRenderBlock = 1024;

// Throws UsageError for settings or names that cannot be used, RenderError for
// everything else. `progress` hears the frames done and the total after each block.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
RenderReport runRender(const RenderOptions& options, const Progress& progress = {});

}  // namespace ondrel::render
