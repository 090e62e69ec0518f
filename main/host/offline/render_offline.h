#pragma once
// Renders a list of engine events offline, faster than real time, through a
// voice and room stage of its own into a 24-bit stereo WAV file at 48 kHz
// (RF64 past 4 GiB; an .aif or .aiff name gives an AIFF file, at most 4 GiB).
// The live output is not involved; only the bank (read-only) and the room
// impulse responses are shared with it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/events/event.h"

namespace ondrel {

class Bank;
class Config;

inline constexpr double kOfflineRate = 48000;
inline constexpr int kOfflineMaxFrames = 1024;  // frames per render call and per file write

// What each render call wrote: its frames, and the frames written so far of
// the total.
struct OfflineBlock {
  const float* left;
  const float* right;
  int frames;
  std::int64_t done;
  std::int64_t total;
};
// Called after each render call, once its block is in the file.
using OfflineProgress = std::function<void(const OfflineBlock&)>;

// `events` hold sample times at 48 kHz from the start, sorted by time;
// `cfg` is the store to render with (a fresh one, not the live store). The
// file holds exactly ⌊seconds × 48000⌋ frames (none for a negative length).
// Throws std::invalid_argument for a length that is not finite or too
// large (for AIFF: past 4 GiB), and std::runtime_error when the file cannot
// be created or written (what was written before a write failure stays).
// Runs on the calling thread.
void renderOffline(std::shared_ptr<const Bank> bank, std::shared_ptr<const Config> cfg,
                   const std::vector<Ev>& events, double seconds, const std::filesystem::path& out,
                   std::optional<std::uint64_t> seed = std::nullopt, const OfflineProgress& progress = {});

}  // namespace ondrel
