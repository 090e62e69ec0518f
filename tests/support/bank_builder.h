#pragma once
// Writes small sample banks for tests: a few notes x three layers whose loops
// hold an exact whole number of periods, phase-aligned layers and attacks,
// noise clips of each kind and vibrato files.
//
//   TempDir tmp;
//   auto dir = writeBank(tmp / "bank");                  // the defaults
//   BankFiles files = makeBank(measurementBankSpec());   // or build, change, write:
//   files.bank["notes"][0]["loopLen"] = 0;
//   writeBankFiles(tmp / "broken", files);
//
// A note's loop holds `loopPeriods` periods in a whole number of samples, so
// its true frequency is loopHz(recipe, midi) (within a fraction of a cent of the
// equal-tempered pitch); the measurement bank has a single harmonic and long
// loops, so a test can measure the pitch it plays precisely.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ondrel::testing {

struct VibratoSpec {
  int trajectories = 2;
  int values = 120;       // per curve; more than 50 are needed
  double hop = 0.005;     // seconds
  double rate = 5.5;      // Hz, written for each trajectory
};

struct BankSpec {
  double sampleRate = 48000;
  int lowMidi = 60;
  int noteCount = 3;      // lowMidi ... lowMidi + noteCount - 1
  int loopPeriods = 8;    // whole periods per loop
  int attackPeriods = 12; // the attack: this many periods, then it crossfades
  int xfadePeriods = 3;   // ... over its last this many periods
  // Harmonic amplitudes (1st, 2nd, ...) of the waveform shared by all layers.
  std::vector<double> harmonics = {1.0, 0.5, 0.3, 0.2};
  std::array<double, 3> layerGain = {0.2, 0.5, 0.9};      // pp, mf, ff sample gain
  std::array<double, 3> levelDb = {-20.0, -12.0, -6.0};   // written "levelDb"
  std::array<bool, 3> attackOk = {true, true, true};
  std::vector<std::int64_t> attackCross;                  // written to every layer when not empty

  std::optional<VibratoSpec> vibrato = VibratoSpec{};     // vibrato.json
  std::map<std::string, VibratoSpec> vibratoSets;         // vibrato_<name>.json

  bool noises = true;         // noises.json + noises.f32
  double noiseSampleRate = 48000;
  int clipsPerKind = 2;       // of each kind: key, soft, inhale
  int clipLength = 600;       // samples
};

// A measurement bank: one pure harmonic, long loops, no vibrato or noises.
BankSpec measurementBankSpec();

// The frequency the loop of `midi` really holds: loopPeriods * sampleRate / loopLen.
double loopHz(const BankSpec& recipe, int midi);
// The loop length (samples) of `midi`.
std::int64_t loopLength(const BankSpec& recipe, int midi);

// The contents of a bank folder, to be changed before writing.
struct BankFiles {
  nlohmann::json bank;                 // bank.json
  std::vector<float> samples;          // bank.f32
  std::optional<nlohmann::json> vibrato;           // vibrato.json
  std::map<std::string, nlohmann::json> vibratoSets;  // vibrato_<name>.json
  std::optional<nlohmann::json> noises;            // noises.json
  std::vector<float> noiseSamples;                 // noises.f32
};

BankFiles makeBank(const BankSpec& recipe = {});
nlohmann::json makeVibratoFile(const VibratoSpec& recipe);

// Creates `dir` and writes the files; returns `dir`.
std::filesystem::path writeBankFiles(const std::filesystem::path& dir, const BankFiles& files);
std::filesystem::path writeBank(const std::filesystem::path& dir, const BankSpec& recipe = {});

// Raw little-endian floats, as bank.f32 and noises.f32 hold them.
void writeFloats(const std::filesystem::path& file, const std::vector<float>& values);

}  // namespace ondrel::testing
