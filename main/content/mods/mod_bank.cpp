// Loading a mod's sample bank, with every file the loader reads kept inside
// the mod folder.

#include <string>

#include "content/mods/mod_manifest.h"
#include "content/mods/mod_paths.h"
#include "engine/bank/bank.h"

namespace ondrel {
namespace fs = std::filesystem;

namespace {

bool isVibratoSetName(const std::string& name) {
  return name.size() >= 13 && name.rfind("vibrato_", 0) == 0 && name.compare(name.size() - 5, 5, ".json") == 0;
}

// The first file the bank loader would read that leads out of the mod folder.
std::optional<std::string> fileLeavingMod(const fs::path& modDir, const fs::path& bankDir,
                                          const std::optional<fs::path>& vibrato, ModLinks links) {
  if (links == ModLinks::trusted) return std::nullopt;
  if (!staysInsideMod(modDir, bankDir)) return bankDir.filename().string();
  if (vibrato && !staysInsideMod(modDir, *vibrato)) return vibrato->filename().string();
  for (const char* name : {"bank.json", "bank.f32", "vibrato.json", "noises.json", "noises.f32"})
    if (!staysInsideMod(modDir, bankDir / name)) return std::string(name);
  std::error_code ec;
  fs::directory_iterator it(bankDir, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (isVibratoSetName(name) && !staysInsideMod(modDir, it->path())) return name;
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<const Bank> ModManifest::loadBank() const {
  if (!bankDir) throw ModLoadError("mod " + id + " chưa có bộ âm");
  if (auto name = fileLeavingMod(dir, *bankDir, vibratoFile, modLinks(builtin)))
    throw ModLoadError("mod " + id + ": tệp " + *name + " của bộ âm nằm ngoài thư mục mod");
  return ondrel::loadBank(*bankDir, vibratoFile, voicing);
}

}  // namespace ondrel
