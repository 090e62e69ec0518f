#pragma once
// The services of offline renders over a temporary folder: a catalog of small
// fixture mods (and, when asked, the built-in ones), a user styles folder
// with its store, a bank cache, a change log and the cache folders.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "content/mods/bank_cache.h"
#include "content/mods/mod_catalog.h"
#include "model/change_log.h"
#include "model/style_store.h"
#include "engine/room/room_irs.h"
#include "support/mod_builder.h"
#include "support/temp_dir.h"
#include "takes/render/style_render.h"

namespace ondrel::testing {

struct RenderFixture {
  TempDir tmp;
  std::filesystem::path mods = tmp / "mods";
  std::filesystem::path styles = tmp / "styles";
  std::filesystem::path captures = tmp / "recordings" / "captures";
  std::filesystem::path replays = tmp / "replays";
  std::filesystem::path previews = tmp / "previews";
  std::filesystem::path exports = tmp / "recordings" / "exports";
  std::shared_ptr<ModCatalog> catalog;
  std::unique_ptr<StyleStore> store;
  BankCache banks;
  ChangeLog log;

  // Ready fixture mods "micro" and "other" (a micro-bank each) and, with
  // `builtin`, the built-in alto and tenor.
  explicit RenderFixture(bool builtin = false) {
    std::filesystem::create_directories(styles);
    std::filesystem::create_directories(captures);
    ModBuilder(mods, "micro").set("status", "ready").set("order", 1).write();
    ModBuilder(mods, "other").set("status", "ready").set("order", 2).write();
    std::vector<ModRoot> roots{{mods, false}};
    if (builtin) {
      roots.insert(roots.begin(), ModRoot{builtResources() / "mods", true});
      RoomIRs::shared().setDirectory(builtResources() / "room");
    }
    catalog = std::make_shared<ModCatalog>(roots);
    store = std::make_unique<StyleStore>(catalog, styles);
  }

  RenderServices services() { return RenderServices{*catalog, *store, banks}; }

  // A user style; reverb off unless the params say otherwise, so renders stay quick.
  void addStyle(const std::string& id, const std::string& mod, Json params = Json::object(),
                Json options = Json::object()) {
    if (!params.contains("reverbWet")) params["reverbWet"] = 0;
    const Json doc = {{"id", id}, {"name", "Style " + id}, {"modId", mod}, {"params", params}, {"options", options}};
    std::ofstream(styles / (id + ".json")) << doc.dump();
    store->reload();
  }
};

// Frames and sample rate of a sound file; frames -1 when it cannot be read.
struct SoundInfo {
  long long frames = -1;
  int rate = 0;
};
inline SoundInfo soundInfo(const std::filesystem::path& p) {
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  if (!f) return {};
  sf_close(f);
  return {static_cast<long long>(info.frames), info.samplerate};
}

// The largest absolute sample of a sound file; 0 when it cannot be read.
inline double peakOf(const std::filesystem::path& p) {
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  if (!f) return 0;
  std::vector<float> buf(4096 * static_cast<std::size_t>(info.channels));
  double peak = 0;
  for (sf_count_t n; (n = sf_readf_float(f, buf.data(), 4096)) > 0;)
    for (sf_count_t i = 0; i < n * info.channels; ++i) peak = std::max(peak, static_cast<double>(std::fabs(buf[i])));
  sf_close(f);
  return peak;
}

}  // namespace ondrel::testing
