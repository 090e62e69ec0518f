#pragma once
// A sample bank: for every note of the range three dynamic layers (pp, mf, ff),
// each an attack segment running into a loop, all in one float buffer loaded
// whole from bank.f32; recorded vibrato trajectories; optional key and inhale
// noise clips. Loaded once, then shared read-only by the live engine, offline
// renders and the bank cache; the render thread reads the samples in place.
//
// Bank files come from users and downloads: a bank whose numbers would make
// the voice read outside its buffers is refused with a BankError.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/float_buffer.h"
#include "engine/voicing/voicing.h"

namespace ondrel {

class BankError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Layer {
  const float* attack = nullptr;  // first sample of the attack segment
  std::int64_t attackLen = 0;
  const float* loop = nullptr;    // first sample of the loop (the note's loopLen samples)
  std::int64_t xfade = 0;         // attack-to-loop crossfade, samples
  std::int64_t loopPosAtXfade = 0;  // loop position lined up with the crossfade's start
  double levelDb = 0;
  bool attackOk = true;           // false: the voice plays the mf layer's attack
  std::vector<std::int64_t> attackCross;  // start offsets inside the attack, one per skip step
};

struct BankNote {
  int midi = 0;
  std::int64_t loopLen = 0;       // at least 1
  std::array<Layer, 3> layers;    // 0 pp, 1 mf, 2 ff
};

struct VibTraj {
  std::vector<float> pitch;
  std::vector<float> amp;         // as many values as pitch
  double rate = 5;                // Hz, finite and above 0
};

struct VibSet {
  std::vector<VibTraj> trajectories;  // never empty
  double hop = 0.005;                 // seconds between curve values, finite and above 0
};

// Reads a vibrato file; nothing when it is missing or unusable.
std::optional<VibSet> loadVib(const std::filesystem::path& file);

struct NoiseClip {
  std::int64_t start = 0;  // offset in floats
  std::int64_t len = 0;    // samples
  int kind = 0;            // NoiseBank::key, soft or inhale
};

class NoiseBank {
 public:
  static constexpr int key = 0;
  static constexpr int soft = 1;
  static constexpr int inhale = 2;

  // noises.json + noises.f32 of `dir`; nullptr when missing or unusable.
  static std::shared_ptr<const NoiseBank> load(const std::filesystem::path& dir);

  double sampleRate() const { return sampleRate_; }
  std::span<const float> data() const { return data_; }
  const std::vector<NoiseClip>& clips() const { return clips_; }
  // Indices into clips() by kind, in file order.
  const std::array<std::vector<int>, 3>& byKind() const { return byKind_; }

 private:
  NoiseBank() = default;

  double sampleRate_ = 48000;
  FloatBuffer data_;
  std::vector<NoiseClip> clips_;
  std::array<std::vector<int>, 3> byKind_;
};

class Bank {
 public:
  static constexpr const char* kDefaultVibSet = "iowa";

  // Loads the bank folder; `vibratoPath` is the mod's own vibrato file, else
  // <dir>/vibrato.json is used. Throws BankError.
  explicit Bank(const std::filesystem::path& dir,
                const std::optional<std::filesystem::path>& vibratoPath = std::nullopt,
                const Voicing& voicing = Voicing());

  // Layers point into the sample buffer: a bank never moves.
  Bank(const Bank&) = delete;
  Bank& operator=(const Bank&) = delete;

  double sampleRate() const { return sampleRate_; }
  int lowMidi() const { return lowMidi_; }
  int highMidi() const { return highMidi_; }
  // One per semitone from lowMidi to highMidi: index = note - lowMidi.
  const std::vector<BankNote>& notes() const { return notes_; }
  // The default set ("iowa"), empty when there is none.
  const std::vector<VibTraj>& vibrato() const { return vibrato_; }
  const std::map<std::string, std::vector<VibTraj>>& vibSets() const { return vibSets_; }
  double vibHop() const { return vibHop_; }
  const NoiseBank* noise() const { return noise_.get(); }
  std::span<const float> data() const { return data_; }
  const Voicing& voicing() const { return voicing_; }

  int foldLow() const { return voicing_.foldLow.value_or(lowMidi_ - 3); }
  int foldHigh() const { return voicing_.foldHigh.value_or(highMidi_ + 4); }

 private:
  double sampleRate_ = 0;
  int lowMidi_ = 0;
  int highMidi_ = 0;
  std::vector<BankNote> notes_;
  std::vector<VibTraj> vibrato_;
  std::map<std::string, std::vector<VibTraj>> vibSets_;
  double vibHop_ = 0.005;
  std::shared_ptr<const NoiseBank> noise_;
  FloatBuffer data_;
  Voicing voicing_;
};

// The usual way to hold a bank: shared and read-only. Throws BankError.
std::shared_ptr<const Bank> loadBank(const std::filesystem::path& dir,
                                     const std::optional<std::filesystem::path>& vibratoPath = std::nullopt,
                                     const Voicing& voicing = Voicing());

}  // namespace ondrel
