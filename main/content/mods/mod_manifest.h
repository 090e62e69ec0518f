#pragma once
// One sound package (mod): the parsed and checked description of a folder
// holding manifest.json, a sample bank, styles, a cover image and reference
// recordings. A manifest is a plain value: built once, copied freely between
// threads.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_read.h"
#include "content/mods/mod_paths.h"
#include "engine/voicing/voicing.h"

namespace ondrel {

class Bank;

// A mod that cannot give a bank ("mod <id> chưa có bộ âm"), or whose bank
// folder points outside the mod.
class ModLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One reference recording of a mod, for the A/B comparison.
struct ModReference {
  std::string id;
  std::string title;
  std::filesystem::path audio;   // the real recording
  std::filesystem::path events;  // the event list of the phrase
  Json json;                     // the reference's whole object from the manifest
};

struct ModManifest {
  static constexpr const char* kReady = "ready";
  static constexpr const char* kComingSoon = "coming_soon";

  std::string id;  // always equal to the folder name
  std::filesystem::path dir;
  Json json;  // the whole top-level object, unknown keys included
  std::string name;
  std::int64_t order = 100;
  std::string status = kComingSoon;
  std::string version = "0";
  Voicing voicing;
  std::optional<std::filesystem::path> bankDir;  // only when it holds bank.json
  std::optional<std::filesystem::path> vibratoFile;
  std::optional<std::filesystem::path> stylesDir;
  std::optional<std::string> defaultStyle;
  std::map<std::string, double> defaultParams;
  std::map<std::string, std::string> defaultOptions;
  std::vector<ModReference> references;
  bool builtin = false;
  std::optional<std::filesystem::path> imageFile;  // always a PNG
  Json imageInfo = Json::object();                 // sidecar plus "width" and "height"

  // The manifest of a mod folder, or nothing when the folder is not a mod.
  static std::optional<ModManifest> read(const std::filesystem::path& dir, bool builtin);

  // The path a manifest value names inside the mod folder, or nothing: the
  // value must be a relative path without ".." that stays below the folder,
  // also once symbolic links are followed unless `links` are trusted.
  static std::optional<std::filesystem::path> inside(const std::filesystem::path& dir, const Json& value,
                                                     ModLinks links = ModLinks::insideOnly);

  // Pixel size from a PNG file's header.
  static std::optional<std::pair<std::int64_t, std::int64_t>> pngSize(
      const std::filesystem::path& file);

  // 1 to 64 ASCII letters, digits, "-" or "_".
  static bool validID(std::string_view id);

  bool ready() const { return status == kReady; }

  // Loads the mod's sample bank. Throws ModLoadError when the mod has none,
  // and passes the bank loader's errors on unchanged.
  std::shared_ptr<const Bank> loadBank() const;

  // The document that describes the mod to the user interface.
  Json summary() const;
};

}  // namespace ondrel
