/*
 * Synthesises a sample bank in memory and writes it out as JSON descriptions beside raw float
 * files. makeBank turns a recipe into BankFiles, appending attacks and loops to one sample array
 * and recording their offsets in the JSON; writeBankFiles then puts that on disk. Keeping the two
 * steps apart lets a test alter the contents in between. Both the bank and the noise are computed
 * without outside input, so equal recipes give equal contents.
 */
#include "support/bank_builder.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "support/temp_dir.h"

namespace ondrel::testing {
namespace {

// Equal temperament with note 69 at 440 Hz; note 60 gives about 261.63 Hz.
double nominalHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// The shared waveform at sample k of a note whose period is `period` samples;
// every layer and the attack read the same phase at the same k.
double wave(const BankSpec& recipe, double k, double period) {
  double v = 0;
  for (std::size_t h = 0; h < recipe.harmonics.size(); ++h) {
    v += recipe.harmonics[h] * std::sin(2.0 * std::numbers::pi * static_cast<double>(h + 1) * k / period);
  }
  return v;
}

// Deterministic noise in [-1, 1) for the noise clips.
struct Lcg {
  // The fixed seed makes each run produce the same noise. The multiplication wraps modulo 2^64,
  // which is well defined for unsigned integers.
  std::uint64_t s = 12345;
  double next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // The shift keeps the top 53 bits, as many as a double holds exactly; scaling gives [0, 1),
    // then [-1, 1).
    return static_cast<double>(s >> 11) * 0x1p-53 * 2.0 - 1.0;
  }
};

}  // namespace

BankSpec measurementBankSpec() {
  BankSpec s;
  s.harmonics = {1.0};
  // Rounding to a whole sample shifts the pitch less the longer the loop is, so 64 periods come
  // closer to the nominal pitch than the default 8.
  s.loopPeriods = 64;
  s.vibrato.reset();
  s.noises = false;
  return s;
}

// With the defaults, note 60 needs 8 * 48000 / 261.63 = 1467.75 samples, rounded to 1468; loopHz
// then reports 261.58 Hz, the pitch after rounding.
std::int64_t loopLength(const BankSpec& recipe, int midi) {
  return std::llround(recipe.loopPeriods * recipe.sampleRate / nominalHz(midi));
}

double loopHz(const BankSpec& recipe, int midi) {
  return recipe.loopPeriods * recipe.sampleRate / static_cast<double>(loopLength(recipe, midi));
}

nlohmann::json makeVibratoFile(const VibratoSpec& recipe) {
  nlohmann::json trajectories = nlohmann::json::array();
  for (int t = 0; t < recipe.trajectories; ++t) {
    nlohmann::json pitch = nlohmann::json::array(), amp = nlohmann::json::array();
    for (int i = 0; i < recipe.values; ++i) {
      // About one vibrato cycle per `rate`, each trajectory a little shifted.
      const double phase = 2.0 * std::numbers::pi * recipe.rate * recipe.hop * i + 0.3 * t;
      // The defaults advance 5.5 * 0.005 = 0.0275 cycles per value, so 120 values span 3.3 cycles.
      // The amplitude curve runs a quarter cycle ahead of the pitch curve.
      pitch.push_back(0.5 * std::sin(phase));
      amp.push_back(0.25 * std::cos(phase));
    }
    trajectories.push_back({{"pitch", pitch}, {"amp", amp}, {"rate", recipe.rate}});
  }
  return {{"hop_s", recipe.hop}, {"trajectories", trajectories}};
}

BankFiles makeBank(const BankSpec& recipe) {
  BankFiles f;
  nlohmann::json notes = nlohmann::json::array();
  for (int i = 0; i < recipe.noteCount; ++i) {
    const int midi = recipe.lowMidi + i;
    const std::int64_t loopLen = loopLength(recipe, midi);
    // Taken from the rounded loop length, not from nominalHz, so the loop closes on a whole number
    // of periods: 1468 / 8 = 183.5 samples for note 60. The attack is then 2202 samples and its
    // crossfade 551.
    const double period = static_cast<double>(loopLen) / recipe.loopPeriods;
    const auto attackLen = static_cast<std::int64_t>(std::llround(recipe.attackPeriods * period));
    const auto xfade = static_cast<std::int64_t>(std::llround(recipe.xfadePeriods * period));
    // The fade-in covers a quarter of the attack; the lower bound of 1 avoids dividing by zero
    // when the attack has fewer than four samples.
    const auto ramp = static_cast<double>(std::max<std::int64_t>(attackLen / 4, 1));
    nlohmann::json layers = nlohmann::json::array();
    for (int j = 0; j < 3; ++j) {
      const double gain = recipe.layerGain[static_cast<std::size_t>(j)];
      // Offsets count samples from the start of the whole array, across notes and layers, so each
      // must be read before its samples are appended.
      const auto attackOffset = static_cast<std::int64_t>(f.samples.size());
      for (std::int64_t k = 0; k < attackLen; ++k) {
        const double env = std::min(1.0, static_cast<double>(k) / ramp);
        f.samples.push_back(static_cast<float>(gain * env * wave(recipe, static_cast<double>(k), period)));
      }
      const auto loopOffset = static_cast<std::int64_t>(f.samples.size());
      for (std::int64_t k = 0; k < loopLen; ++k) {
        f.samples.push_back(static_cast<float>(gain * wave(recipe, static_cast<double>(k), period)));
      }
      // For note 60 the crossfade starts at attack sample 2202 - 551 = 1651, and 1651 % 1468 = 183
      // is the loop position of equal phase, one whole loop earlier.
      nlohmann::json layer = {
          {"attackOffset", attackOffset},
          {"attackLen", attackLen},
          {"loopOffset", loopOffset},
          {"attackXfade", xfade},
          // The loop and the attack share the phase at every sample index.
          {"loopPosAtXfade", (attackLen - xfade) % loopLen},
          {"levelDb", recipe.levelDb[static_cast<std::size_t>(j)]},
          {"attackOk", recipe.attackOk[static_cast<std::size_t>(j)]},
      };
      // The key is left out when the list is empty, so a reader sees it as absent, not as an empty
      // array.
      if (!recipe.attackCross.empty()) layer["attackCross"] = recipe.attackCross;
      layers.push_back(layer);
    }
    notes.push_back({{"midi", midi}, {"loopLen", loopLen}, {"layers", layers}});
  }
  f.bank = {{"sampleRate", recipe.sampleRate},
            {"lowMidi", recipe.lowMidi},
            {"highMidi", recipe.lowMidi + recipe.noteCount - 1},
            {"notes", notes}};

  if (recipe.vibrato) f.vibrato = makeVibratoFile(*recipe.vibrato);
  for (const auto& [name, v] : recipe.vibratoSets) f.vibratoSets[name] = makeVibratoFile(v);

  if (recipe.noises) {
    // One generator runs through all the clips, so they differ from each other; changing the count
    // or length of clips changes the later ones.
    Lcg rng;
    nlohmann::json clips = nlohmann::json::array();
    for (int kind = 0; kind < 3; ++kind) {
      for (int c = 0; c < recipe.clipsPerKind; ++c) {
        // The start is read before the clip's samples are added: with 600 samples each, the clips
        // start at 0, 600, 1200 and so on.
        clips.push_back({{"start", f.noiseSamples.size()}, {"len", recipe.clipLength}, {"kind", kind}});
        for (int k = 0; k < recipe.clipLength; ++k) {
          // Decays from 1 to nearly e^-5, about 0.007, by the end of the clip.
          const double env = std::exp(-5.0 * k / recipe.clipLength);
          f.noiseSamples.push_back(static_cast<float>(0.3 * env * rng.next()));
        }
      }
    }
    f.noises = nlohmann::json{{"sampleRate", recipe.noiseSampleRate}, {"clips", clips}};
  }
  return f;
}

void writeFloats(const std::filesystem::path& file, const std::vector<float>& values) {
  std::string bytes(values.size() * 4, '\0');
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t u;
    std::memcpy(&u, &values[i], 4);
    // Shifting out the low byte first fixes the order whatever the host's own: 1.0f, 0x3f800000,
    // becomes 00 00 80 3f.
    for (int b = 0; b < 4; ++b) bytes[i * 4 + static_cast<std::size_t>(b)] = static_cast<char>((u >> (8 * b)) & 0xff);
  }
  writeBytes(file, bytes);
}

// Optional parts that are unset are skipped, and nothing is deleted: a vibrato.json from an
// earlier write to the same folder stays, so use a fresh folder to test its absence.
std::filesystem::path writeBankFiles(const std::filesystem::path& dir, const BankFiles& files) {
  std::filesystem::create_directories(dir);
  writeBytes(dir / "bank.json", files.bank.dump());
  writeFloats(dir / "bank.f32", files.samples);
  if (files.vibrato) writeBytes(dir / "vibrato.json", files.vibrato->dump());
  for (const auto& [name, v] : files.vibratoSets) writeBytes(dir / ("vibrato_" + name + ".json"), v.dump());
  if (files.noises) {
    writeBytes(dir / "noises.json", files.noises->dump());
    writeFloats(dir / "noises.f32", files.noiseSamples);
  }
  return dir;
}

std::filesystem::path writeBank(const std::filesystem::path& dir, const BankSpec& recipe) {
  return writeBankFiles(dir, makeBank(recipe));
}

}  // namespace ondrel::testing
