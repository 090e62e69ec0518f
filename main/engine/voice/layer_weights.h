#pragma once
// The weights of a note's three recorded layers along the dynamics: one
// linear crossfade pp -> mf -> ff over dynamics 0 -> 1 -> 2, for the
// loudness, the sample mix and the telemetry alike. Pure; render thread and
// anywhere else.

#include <array>

namespace ondrel {

inline constexpr int kLayers = 3;  // pp, mf, ff
inline constexpr int kLayerPP = 0;
inline constexpr int kLayerMF = 1;
inline constexpr int kLayerFF = 2;

// The pp, mf and ff weights at dynamics d (0...2); they sum to 1.
inline std::array<double, kLayers> layerWeights(double d) noexcept {
  if (d <= 1) return {1 - d, d, 0.0};
  return {0.0, 2 - d, d - 1};
}

}  // namespace ondrel
