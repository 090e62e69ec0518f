#pragma once
// Writes small SoundFont 2 files for the converter's tests: presets, their
// instruments and samples, with any generators.

#include <cstdint>
#include <string>
#include <vector>

namespace ondrel::testing {

struct Sf2Gen {
  int oper;
  std::uint16_t amount;
};
inline Sf2Gen sf2Range(int oper, int lo, int hi) { return {oper, static_cast<std::uint16_t>(lo | (hi << 8))}; }
inline Sf2Gen sf2Signed(int oper, int v) { return {oper, static_cast<std::uint16_t>(static_cast<std::int16_t>(v))}; }

struct Sf2FixtureSample {
  std::string name;
  std::vector<std::int16_t> points;
  std::uint32_t loopStart = 0, loopEnd = 0;  // relative to the sample's first point
  std::uint32_t rate = 32000;
  int originalPitch = 60;
  int correction = 0;
  int type = 1;  // 1 mono, 2 right, 4 left
  int link = 0;
};

// A zone is a list of generators; give the instrument (41) or sample (53)
// generator last, as the format wants.
struct Sf2FixtureHolder {
  std::string name;
  int program = 0, bank = 0;  // presets only
  std::vector<std::vector<Sf2Gen>> zones;
};

std::string buildSf2(const std::vector<Sf2FixtureHolder>& presets, const std::vector<Sf2FixtureHolder>& instruments,
                     const std::vector<Sf2FixtureSample>& samples);

// A tone of the given harmonics (amplitudes of 1, 2, 3 … times f0) as 16-bit points.
std::vector<std::int16_t> harmonicTone(double f0, double rate, std::size_t count, const std::vector<double>& harmonics,
                                       double peak = 12000);

}  // namespace ondrel::testing
