// Bank folders of any content: the loader either refuses them with a
// BankError or returns a bank whose every segment, clip and curve the voice
// can read. The segments are read here in full, so a bounds check that lets
// something through shows up as an AddressSanitizer report.

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "bank_input.h"
#include "engine/bank/bank.h"
#include "engine/dsp/dsp.h"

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

}  // namespace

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
  try {
    Bank bank(dir);
    readAll(bank);
  } catch (const BankError&) {
  }
  return 0;
}
