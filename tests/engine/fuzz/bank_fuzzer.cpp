// Bank folders of any content: the loader either refuses them with a
// BankError or returns a bank whose every segment, clip and curve the voice
// can read, and that plays a note as finite sound. The segments are read here
// in full, so a bounds check that lets something through shows up as an
// AddressSanitizer report. Besides libFuzzer's byte mutations, the mutator
// below puts the values a broken or hostile bank holds (NaN, infinities,
// floats near their limit, extreme levels) into samples and levels.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bank_input.h"
#include "engine/bank/bank.h"
#include "engine/dsp/dsp.h"
#include "engine/voice/sax.h"
#include "settings/config.h"

namespace {

using namespace ondrel;

// Never destroyed: the exit handler that removes the folder still needs it.
const std::filesystem::path& scratch() {
  static const std::filesystem::path* dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ondrel-bank-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    auto* p = new std::filesystem::path(tmpl);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch(), ec);
    });
    return p;
  }();
  return *dir;
}

void require(bool ok) {
  if (!ok) __builtin_trap();
}

volatile float sink;

void readAll(const Bank& bank) {
  require(bank.sampleRate() > 0 && std::isfinite(bank.sampleRate()));
  require(bank.lowMidi() >= 0 && bank.highMidi() <= 127 && bank.lowMidi() <= bank.highMidi());
  require(bank.notes().size() == static_cast<std::size_t>(bank.highMidi() - bank.lowMidi() + 1));
  float acc = 0;
  for (std::size_t i = 0; i < bank.notes().size(); ++i) {
    const BankNote& note = bank.notes()[i];
    require(note.midi == bank.lowMidi() + static_cast<int>(i));
    require(note.loopLen >= 1);
    for (const Layer& l : note.layers) {
      for (std::int64_t k = 0; k < l.attackLen; ++k) acc += l.attack[k];
      for (std::int64_t k = 0; k < note.loopLen; ++k) acc += l.loop[k];
      acc += readLoop(l.loop, note.loopLen, static_cast<double>(note.loopLen) - 0.5);
      acc += readClamped(l.attack, l.attackLen, static_cast<double>(l.attackLen) - 0.5);
    }
  }
  require(bank.vibHop() > 0 && std::isfinite(bank.vibHop()));
  for (const auto& [name, set] : bank.vibSets()) {
    for (const VibTraj& t : set) {
      require(t.pitch.size() > 50 && t.pitch.size() == t.amp.size());
      require(t.rate > 0 && std::isfinite(t.rate));
    }
  }
  if (const NoiseBank* noise = bank.noise()) {
    require(noise->sampleRate() > 0 && std::isfinite(noise->sampleRate()));
    for (const NoiseClip& c : noise->clips()) {
      require(c.len >= 9 && c.kind >= 0 && c.kind <= 2);
      for (std::int64_t k = 0; k < c.len; ++k) acc += noise->data()[static_cast<std::size_t>(c.start + k)];
    }
  }
  sink = acc;
}

// A note with full breath: every sample it renders is a finite number.
void play(std::shared_ptr<const Bank> bank) {
  static const auto cfg = std::make_shared<const Config>();
  Sax sax(bank, cfg, 48000, 64);
  sax.events.push(Ev{0, EvKind::cc, 2, 110});
  sax.events.push(Ev{0, EvKind::noteOn, (bank->lowMidi() + bank->highMidi()) / 2, 100});
  std::array<float, 256> left{}, right{};
  for (int block = 0; block < 8; ++block) {
    sax.render(static_cast<int>(left.size()), left.data(), right.data());
    for (std::size_t i = 0; i < left.size(); ++i) require(std::isfinite(left[i]) && std::isfinite(right[i]));
  }
}

// Where section `index` of an input lies (see bank_input.h).
std::pair<std::size_t, std::size_t> section(std::string_view input, int index) {
  std::size_t begin = 0;
  for (int i = 0; i < index; ++i) {
    const std::size_t cut = input.find(fuzz::kBankSeparator, begin);
    if (cut == std::string_view::npos) return {input.size(), input.size()};
    begin = cut + fuzz::kBankSeparator.size();
  }
  const std::size_t end = std::min(input.find(fuzz::kBankSeparator, begin), input.size());
  return {begin, end};
}

// One aligned sample of bank.f32 becomes a hostile value.
bool poisonSample(std::uint8_t* data, std::size_t size, std::minstd_rand& rng) {
  static constexpr std::array<float, 7> kValues = {
      std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(), 3e38f, -3e38f, std::numeric_limits<float>::denorm_min(), 1.33f};
  const auto [begin, end] = section(std::string_view(reinterpret_cast<const char*>(data), size), 1);
  const std::size_t count = (end - begin) / 4;
  if (count == 0) return false;
  const float value = kValues[rng() % kValues.size()];
  std::memcpy(data + begin + 4 * (rng() % count), &value, 4);
  return true;
}

// The number after one "levelDb" of bank.json becomes an extreme one.
std::size_t poisonLevel(std::uint8_t* data, std::size_t size, std::size_t maxSize, std::minstd_rand& rng) {
  static constexpr std::array<std::string_view, 6> kValues = {"1e308", "-1e308", "1e39", "-121", "40.5", "NaN"};
  std::string text(reinterpret_cast<const char*>(data), size);
  const auto [begin, end] = section(text, 0);
  std::vector<std::size_t> keys;
  for (std::size_t at = text.find("\"levelDb\"", begin); at < end; at = text.find("\"levelDb\"", at + 1))
    keys.push_back(at);
  if (keys.empty()) return 0;
  const std::size_t colon = text.find(':', keys[rng() % keys.size()]);
  if (colon >= end) return 0;
  const std::size_t from = text.find_first_not_of(" ", colon + 1);
  const std::size_t to = text.find_first_of(",}\n", from);
  if (from >= end || to > end) return 0;
  text.replace(from, to - from, kValues[rng() % kValues.size()]);
  if (text.size() > maxSize) return 0;
  std::memcpy(data, text.data(), text.size());
  return text.size();
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
  std::minstd_rand rng(seed);
  switch (rng() % 4) {
    case 0:
      if (poisonSample(data, size, rng)) return size;
      break;
    case 1:
      if (const std::size_t n = poisonLevel(data, size, maxSize, rng)) return n;
      break;
    default:
      break;
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& dir = scratch();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (const char* name : fuzz::kBankFiles) {
    // Fresh files each time: rewriting one in place makes ext4 flush it to disk.
    const auto file = dir / name;
    std::filesystem::remove(file);
    if (rest.data() == nullptr) continue;
    const std::size_t cut = rest.find(fuzz::kBankSeparator);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + fuzz::kBankSeparator.size());
  }
  std::shared_ptr<const Bank> bank;
  try {
    bank = std::make_shared<const Bank>(dir);
  } catch (const BankError&) {
    return 0;
  }
  readAll(*bank);
  play(bank);
  return 0;
}
