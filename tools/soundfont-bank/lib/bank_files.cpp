/*
 * Lays all notes' samples end to end in one float array and describes them in JSON. Offsets and
 * lengths count floats, not bytes, and each offset is the array's size just before its samples are
 * appended, so reading the size and appending must stay in that order. bankFiles works in memory
 * only; writeFloats and writeJson put the results on disk.
 */
#include "bank_files.h"

#include <bit>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "common/atomic_file.h"

namespace ondrel::sfbank {
namespace {
// Adding 0.0 turns a negative zero into a plain one: -0.001 rounds to -0.0 and comes out as 0.0.
double round2(double v) { return std::round(v * 100.0) / 100.0 + 0.0; }
}  // namespace

BankFiles bankFiles(const std::vector<NoteAudio>& notes, double sampleRate, const nlohmann::ordered_json& extra) {
  if (notes.empty()) throw std::invalid_argument("a bank needs at least one note");
  // Without gaps or repeats, a note's place in the array is its midi minus lowMidi.
  for (std::size_t i = 1; i < notes.size(); ++i)
    if (notes[i].midi != notes[i - 1].midi + 1) throw std::invalid_argument("bank notes must be consecutive semitones");
  BankFiles f;
  f.json["sampleRate"] = sampleRate;
  f.json["lowMidi"] = notes.front().midi;
  f.json["highMidi"] = notes.back().midi;
  f.json["notes"] = nlohmann::ordered_json::array();
  for (const NoteAudio& n : notes) {
    const std::size_t loopLen = n.layers[0].loop.size();
    nlohmann::ordered_json note;
    note["midi"] = n.midi;
    note["loopLen"] = loopLen;
    note["layers"] = nlohmann::ordered_json::array();
    for (const LayerAudio& l : n.layers) {
      if (l.loop.size() != loopLen) throw std::invalid_argument("the layers of a note must share one loop length");
      nlohmann::ordered_json layer;
      // With an attack of 1000 samples and a loop of 400, the first layer gets offsets 0 and 1000,
      // and the next layer's attack starts at 1400.
      layer["attackOffset"] = f.data.size();
      layer["attackLen"] = l.attack.size();
      f.data.insert(f.data.end(), l.attack.begin(), l.attack.end());
      layer["loopOffset"] = f.data.size();
      f.data.insert(f.data.end(), l.loop.begin(), l.loop.end());
      layer["attackXfade"] = l.attackXfade;
      layer["loopPosAtXfade"] = l.loopPosAtXfade;
      layer["levelDb"] = round2(l.levelDb);
      layer["attackOk"] = l.attackOk;
      layer["attackCross"] = l.attackCross;
      note["layers"].push_back(std::move(layer));
    }
    note["source"] = n.source;
    note["shiftCents"] = round2(n.shiftCents);
    f.json["notes"].push_back(std::move(note));
  }
  // These go in last, so a key equal to one set above would replace it.
  for (const auto& [key, value] : extra.items()) f.json[key] = value;
  return f;
}

void writeFloats(const std::filesystem::path& path, std::span<const float> data) {
  // The floats are written just as they lie in memory, so the machine's byte order becomes the
  // file's.
  static_assert(std::endian::native == std::endian::little, "bank files are little-endian");
  writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size_bytes()));
}

void writeJson(const std::filesystem::path& path, const nlohmann::ordered_json& json, int indent) {
  writeFileAtomically(path, json.dump(indent) + "\n");
}

}  // namespace ondrel::sfbank
