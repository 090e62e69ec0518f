#pragma once
// Builds mod folders (sound packages) in a test's temporary folder: a
// manifest.json with sensible defaults, a bank folder, PNG images with their
// sidecars and any further files.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/bank_builder.h"

namespace ondrel::testing {

// The first bytes of a PNG file: signature, IHDR with the given size, IEND.
std::string pngBytes(std::uint32_t width, std::uint32_t height);

class ModBuilder {
 public:
  // A mod "<id>" in <root>/<id>/ whose manifest holds id, name and version
  // "1.0" and which has a loadable micro-bank (writeBank's defaults) in "bank/".
  ModBuilder(std::filesystem::path root, std::string id);

  // Folder name other than the id.
  ModBuilder& folder(std::string name);
  // Sets or removes one top-level manifest key.
  ModBuilder& set(const std::string& key, nlohmann::json value);
  ModBuilder& erase(const std::string& key);
  // Replaces the manifest by raw text (broken JSON, a top-level array…).
  ModBuilder& rawManifest(std::string text);
  ModBuilder& noManifest();

  // Bank folder at `relative` (none with noBank()).
  ModBuilder& bankAt(std::string relative);
  ModBuilder& bank(BankSpec recipe);
  ModBuilder& noBank();
  // A bank whose bank.json is there but does not load.
  ModBuilder& brokenBank();

  ModBuilder& file(std::string relative, std::string bytes);
  ModBuilder& png(std::string relative, std::uint32_t width, std::uint32_t height);

  // Writes the folder and returns its path.
  std::filesystem::path write() const;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path dir() const { return root_ / folder_; }

 private:
  std::filesystem::path root_;
  std::string folder_;
  nlohmann::json manifest_;
  std::optional<std::string> rawManifest_;
  bool writeManifest_ = true;
  std::optional<std::string> bankDir_ = "bank";
  bool brokenBank_ = false;
  BankSpec bankSpec_;
  std::map<std::string, std::string> files_;
};

}  // namespace ondrel::testing
