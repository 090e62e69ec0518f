#pragma once
// The bank folder's files: bank.json with bank.f32 (every note's layers,
// attack then loop, back to back), and small helpers that write JSON and
// float data atomically.

#include <filesystem>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "note_builder.h"

namespace ondrel::sfbank {

struct BankFiles {
  nlohmann::ordered_json json;
  std::vector<float> data;
};

// `extra` members are added to bank.json after the required ones (the loader
// ignores them); they record where the bank came from.
BankFiles bankFiles(const std::vector<NoteAudio>& notes, double sampleRate, const nlohmann::ordered_json& extra);

// Raw little-endian 32-bit floats, no header.
void writeFloats(const std::filesystem::path& path, std::span<const float> data);
void writeJson(const std::filesystem::path& path, const nlohmann::ordered_json& json, int indent = -1);

}  // namespace ondrel::sfbank
