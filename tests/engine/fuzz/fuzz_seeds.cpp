// Writes the seed corpora of the engine's fuzz targets, fresh on every run so
// each fuzzing run starts from the same inputs.
//   engine_fuzz_seeds bank <dir>     bank folders as single inputs
//   engine_fuzz_seeds events <dir>   event-list files

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bank_input.h"
#include "common/json_read.h"
#include "engine/events/event_list.h"
#include "engine/phrases/phrases.h"
#include "support/bank_builder.h"

namespace {

using namespace ondrel;
using testing::BankFiles;
using testing::BankSpec;

// Writes each value as four bytes, lowest byte first, whatever the host's byte order: 1.0f has the
// bits 0x3f800000 and becomes 00 00 80 3f.
std::string floatBytes(const std::vector<float>& values) {
  std::string out(values.size() * 4, '\0');
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t u;
    std::memcpy(&u, &values[i], 4);
    for (int b = 0; b < 4; ++b) out[i * 4 + static_cast<std::size_t>(b)] = static_cast<char>((u >> (8 * b)) & 0xff);
  }
  return out;
}

// The sections of one input; files the bank lacks end the input early.
std::string bankInput(const BankFiles& f) {
  // The order of the parts must stay that of kBankFiles, because the bank fuzzer tells the files
  // apart by position alone.
  std::vector<std::string> parts = {f.bank.dump(), floatBytes(f.samples)};
  // An absent vibrato file still takes its place as an empty section; without it the next part
  // would be written out under the wrong name.
  parts.push_back(f.vibrato ? f.vibrato->dump() : "");
  auto alt = f.vibratoSets.find("alt");
  parts.push_back(alt != f.vibratoSets.end() ? alt->second.dump() : "");
  if (f.noises) {
    parts.push_back(f.noises->dump());
    parts.push_back(floatBytes(f.noiseSamples));
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Separators go between parts only. One after the last part would make the fuzzer create one
    // more, empty file.
    if (i > 0) out += fuzz::kBankSeparator;
    out += parts[i];
  }
  return out;
}

// Small enough for the fuzzer's input limit: high notes, short segments.
BankSpec smallSpec() {
  // The alternative set has 51 values because readAll in the bank fuzzer requires more than 50 per
  // trajectory, which makes 51 the shortest length it accepts.
  BankSpec s;
  s.lowMidi = 96;
  s.noteCount = 3;
  s.loopPeriods = 2;
  s.attackPeriods = 3;
  s.xfadePeriods = 1;
  s.harmonics = {1.0, 0.3};
  s.vibrato = testing::VibratoSpec{.trajectories = 1, .values = 52};
  s.vibratoSets["alt"] = testing::VibratoSpec{.trajectories = 1, .values = 51};
  s.clipsPerKind = 1;
  s.clipLength = 16;
  return s;
}

std::vector<std::string> bankSeeds() {
  std::vector<std::string> seeds;
  BankSpec recipe = smallSpec();
  seeds.push_back(bankInput(testing::makeBank(recipe)));

  BankSpec single = recipe;
  single.noteCount = 1;
  single.attackCross = {0, 4, 8};
  single.attackOk = {false, true, true};
  seeds.push_back(bankInput(testing::makeBank(single)));

  // Without noises this input stops after four sections, the last two of them empty.
  BankSpec bare = recipe;
  bare.vibrato.reset();
  bare.vibratoSets.clear();
  bare.noises = false;
  seeds.push_back(bankInput(testing::makeBank(bare)));

  // These edits change the JSON after the samples are built, so the values sit on the edges of
  // what readAll accepts: a loop of 1 and a clip of length 9 and kind 2. The clip of length 8 and
  // kind 7 lies just outside. The dereferences below need the recipe to keep its noises and
  // vibrato.
  BankFiles edge = testing::makeBank(recipe);
  edge.bank["notes"][0]["layers"][0]["attackLen"] = 0;
  edge.bank["notes"][1]["loopLen"] = 1;
  edge.bank["sampleRate"] = 44100.5;
  (*edge.noises)["clips"].push_back({{"start", 0}, {"len", 9}, {"kind", 2}});
  (*edge.noises)["clips"].push_back({{"start", 3}, {"len", 8}, {"kind", 7}});
  (*edge.vibrato)["hop_s"] = 0.01;
  seeds.push_back(bankInput(edge));

  BankFiles broken = testing::makeBank(recipe);
  broken.bank["notes"][2]["midi"] = 200;
  // This is the largest signed 64-bit value, so adding a length to it would overflow.
  broken.bank["notes"][1]["layers"][2]["loopOffset"] = 9223372036854775807LL;
  seeds.push_back(bankInput(broken));
  return seeds;
}

std::vector<std::string> eventSeeds() {
  std::vector<std::string> seeds = {
      noteEvents(67, 0.7, 0.1).dump(),
      phraseEvents({{60, 0.05, 0.5, "t", "flat"}, {62, 0.03, 0.6, "l", "swell"}, {0, 0.1, 0, "r", ""}}).dump(),
      "[]",
      R"([{"t": 0.5, "type": "noteOn", "a": 60}, {"t": -1, "type": "pc", "a": 1e300, "b": -4}])",
      R"([{"t": 1e300}])",
      R"([{"t": 0.1, "type": "bend", "b": 16383.9}, {"t": 0.1, "type": "at", "a": 18446744073709551615}, 3])",
      R"({"t": 1})",
  };
  OrderedJson log = OrderedJson::array();
  const Ev events[] = {{0, EvKind::noteOn, 60, 90}, {0, EvKind::cc, 2, 64},   {0, EvKind::bend, 0, 8192},
                       {0, EvKind::pressure, 5, 0}, {0, EvKind::program, 3, 0}, {0, EvKind::noteOff, 60, 0}};
  // Multiplying by 7.3 spreads the six times over several magnitudes, from 0.00012345 to about
  // 2.56 seconds.
  double t = 0.00012345;
  for (const Ev& e : events) {
    log.push_back(evToDict(e, t));
    t *= 7.3;
  }
  seeds.push_back(log.dump());
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "bank") != 0 && std::strcmp(argv[1], "events") != 0)) {
    std::cerr << "usage: engine_fuzz_seeds bank|events <dir>\n";
    return 2;
  }
  const std::filesystem::path dir = argv[2];
  // Deletes everything in the folder given on the command line, so it must hold nothing but seeds.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto seeds = std::strcmp(argv[1], "bank") == 0 ? bankSeeds() : eventSeeds();
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(dir / ("seed-" + std::to_string(i)), std::ios::binary);
    out << seeds[i];
    if (!out) {
      std::cerr << "cannot write " << (dir / ("seed-" + std::to_string(i))).string() << "\n";
      return 1;
    }
  }
  std::cout << seeds.size() << " seeds in " << dir.string() << "\n";
  return 0;
}
