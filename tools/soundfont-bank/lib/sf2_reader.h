#pragma once
// Reader for SoundFont 2 files: the RIFF chunks "sdta" (sample data) and
// "pdta" (phdr, pbag, pgen, inst, ibag, igen, shdr), resolved into the sample
// zones one preset plays. Only what the bank converter needs is interpreted:
// key and velocity ranges, tuning (coarse, fine, sample pitch correction,
// overriding root key), attenuation, pan, sample address offsets and loops.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrel::sfbank {

struct Sf2Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One entry of "shdr".
struct Sf2SampleHeader {
  std::string name;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t loopStart = 0;
  std::uint32_t loopEnd = 0;
  std::uint32_t sampleRate = 0;
  int originalPitch = 60;
  int pitchCorrection = 0;  // cents
  int sampleLink = 0;
  int sampleType = 0;  // 1 mono, 2 right, 4 left, 8 linked; 0x8000 ROM
};

// One sample as a preset plays it: preset and instrument zones combined.
struct Sf2Zone {
  int keyLo = 0, keyHi = 127;
  int velLo = 0, velHi = 127;
  int sampleIndex = -1;
  std::string sampleName;
  int sampleType = 1;
  std::uint32_t sampleRate = 0;
  // Absolute sample-point addresses in the "smpl" chunk, offsets applied.
  std::int64_t start = 0, end = 0, loopStart = 0, loopEnd = 0;
  int rootKey = 60;          // overriding root key, else the sample's pitch
  double tuneCents = 0;      // coarse*100 + fine + the sample's correction
  double attenuationDb = 0;  // initial attenuation (cB / 10)
  int pan = 0;               // -500 (left) .. 500 (right)
  int sampleModes = 0;       // 0 no loop, 1 loop, 3 loop until release

  // The pitch, as a fractional MIDI note, at which the recording sounds
  // when played back at its own rate.
  double recordedPitch() const { return rootKey - tuneCents / 100.0; }
};

struct Sf2Preset {
  std::string name;
  int program = 0;
  int bank = 0;
};

class SoundFont {
 public:
  // Reads the preset data and the layout of the sample data; sample points
  // are read on demand. Throws Sf2Error on a malformed or unreadable file.
  static SoundFont open(const std::filesystem::path& path);

  const std::vector<Sf2Preset>& presets() const { return presets_; }
  const std::vector<Sf2SampleHeader>& samples() const { return samples_; }

  // Every zone of the preset (bank, program); throws when there is none.
  std::vector<Sf2Zone> presetZones(int bank, int program) const;

  // The zone's points from `start` to `end`, as floats in -1..1 (16-bit
  // data, refined by the 24-bit "sm24" chunk when the file has one).
  std::vector<float> readPoints(const Sf2Zone& zone) const;

 private:
  struct Gen {
    int oper;
    std::uint16_t amount;
  };
  struct Bag {
    std::vector<Gen> gens;
  };
  struct Holder {  // a preset or an instrument with its zones
    std::string name;
    int program = 0, bank = 0;
    std::vector<Bag> bags;
  };

  std::filesystem::path path_;
  std::uint64_t smplOffset_ = 0, smplBytes_ = 0;
  std::uint64_t sm24Offset_ = 0, sm24Bytes_ = 0;
  std::vector<Sf2Preset> presets_;
  std::vector<Holder> presetHolders_;
  std::vector<Holder> instruments_;
  std::vector<Sf2SampleHeader> samples_;
};

}  // namespace ondrel::sfbank
