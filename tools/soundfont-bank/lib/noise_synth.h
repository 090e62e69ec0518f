#pragma once
// Synthesised key and inhale noises: key clicks (a pad closing on its tone
// hole: impact, body thump, a faint ring of the mechanism), soft key clicks
// (felt-damped, duller) and inhales (breath drawn through the mouth).
//
// Each clip is normalised so that its loudest 10 ms has an RMS of 1. The
// voice plays clips scaled by the running RMS of the tone, so the level
// parameters (key noise, inhale) state how far below the tone a clip's
// loudest moment sits.

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace ondrel::sfbank {

enum class NoiseKind : int { key = 0, soft = 1, inhale = 2 };

struct NoiseClip {
  NoiseKind kind = NoiseKind::key;
  std::vector<float> samples;
};

std::vector<float> synthesiseKeyClick(std::uint64_t seed, double sampleRate);
std::vector<float> synthesiseSoftClick(std::uint64_t seed, double sampleRate);
std::vector<float> synthesiseInhale(std::uint64_t seed, double sampleRate);

// Scales x so its loudest `windowSeconds` stretch has an RMS of 1.
void normaliseLoudestWindow(std::vector<float>& x, double sampleRate, double windowSeconds = 0.010);

// RMS of the loudest window (what normaliseLoudestWindow sets to 1).
double loudestWindowRms(const std::vector<float>& x, double sampleRate, double windowSeconds = 0.010);

// The built-in set: several variants of each kind, normalised.
std::vector<NoiseClip> builtinNoiseClips(double sampleRate, std::uint64_t seed);

// noises.json (clips laid out back to back in order) and the noises.f32 data.
struct NoiseFiles {
  nlohmann::ordered_json json;
  std::vector<float> data;
};
NoiseFiles noiseFiles(const std::vector<NoiseClip>& clips, double sampleRate);

}  // namespace ondrel::sfbank
