#pragma once
// Synthesised vibrato trajectories in the bank's vibrato file format: a
// pitch curve (multiplied by the vibrato depth in cents peak-to-peak) and an
// amplitude curve (multiplied by the depth and the amplitude coupling, in
// dB), sampled every hop_s seconds, each starting and ending at 0.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ondrel::sfbank {

struct VibratoStyle {
  std::string name;          // set name; "iowa" is the bank's default set
  double rateHz = 5;         // mean vibrato rate
  double rateWander = 0.03;  // slow relative variation of the rate (standard deviation)
  double depthWander = 0.05; // slow relative variation of the width
  double width = 1.0;        // peak-to-peak of the pitch curve (1 = the depth setting)
  double sink = 0.0;         // how far the swing sits below the note (0 centred, 0.5 entirely below)
  double ampSwing = 0.02;    // peak of the amplitude curve
  double ampLagCycles = 0.1; // the level follows the pitch this much of a cycle later
  int trajectories = 8;
  double minSeconds = 3.0, maxSeconds = 6.0;
  std::uint64_t seed = 1;
};

struct VibratoCurve {
  std::vector<double> pitch;  // rounded to 1e-4
  std::vector<double> amp;    // rounded to 1e-5
  double rate = 5;  // measured: cycles per second of the curve
};

inline constexpr double kVibratoHop = 0.005;

// The built-in styles: the default set and every fixed vibStyle choice.
std::vector<VibratoStyle> builtinVibratoStyles();

std::vector<VibratoCurve> synthesiseVibrato(const VibratoStyle& style, double hop = kVibratoHop);

// {"hop_s": …, "trajectories": [{"pitch": […], "amp": […], "rate": …}, …]}
nlohmann::ordered_json vibratoJson(const std::vector<VibratoCurve>& curves, double hop = kVibratoHop);

}  // namespace ondrel::sfbank
