/*
 * Checks how a style's final sound is built from layers and then put into a Config. Starting from
 * the table defaults, the mod's values come next, then the presets of the chosen options, then the
 * style's own parameters, each over the one before. Keys that belong to the device are left out of
 * the result, so applying a style leaves them as the player set them.
 */
#include "model/style_resolution.h"

#include <variant>

#include <gtest/gtest.h>

#include "content/mods/mod_manifest.h"
#include "settings/config.h"

namespace ondrel {
namespace {

using Params = std::map<std::string, double>;
using Options = std::map<std::string, std::string>;

ModManifest modWith(Params params, Options options) {
  ModManifest m;
  m.id = "m";
  m.defaultParams = std::move(params);
  m.defaultOptions = std::move(options);
  return m;
}

TEST(StyleResolution, NoModAndNoOverridesGiveTheDefaultsWithTheDefaultArticulation) {
  const ResolvedStyle r = resolveStyle(nullptr, {}, {});
  std::size_t params = 0, options = 0;
  for (const ParamDef& row : PARAM_DEFS) {
    if (DEVICE_KEYS.contains(row.key)) {
      EXPECT_FALSE(r.params.contains(std::string(row.key))) << row.key;
      continue;
    }
    // Counts the keys that must be present. Compared with the result's size at the end, the count
    // also catches keys that should not be there.
    ++params;
    if (row.key == "endTaperMs") continue;
    // A parameter set by the default articulation's preset need not equal its row's default, so
    // such keys are left out of the comparison.
    bool presetSets = false;  // the default articulation's preset
    for (const OptionPreset& pre : OPTION_PRESETS)
      if (pre.option == "articulation" && pre.choice == Config::optionDef("articulation")->def) {
        for (const PresetValue& v : pre.values) presetSets |= paramKey(v.param) == row.key;
      }
    if (!presetSets) {
      EXPECT_EQ(r.params.at(std::string(row.key)), row.def) << row.key;
    }
  }
  for (const OptionDef& row : OPTION_DEFS) {
    if (DEVICE_KEYS.contains(row.key)) continue;
    ++options;
    EXPECT_EQ(r.options.at(std::string(row.key)), row.def);
  }
  EXPECT_EQ(r.params.size(), params);
  EXPECT_EQ(r.options.size(), options);
  EXPECT_EQ(r.params.at("endTaperMs"), 200);  // "crisp", not the row's 240
  EXPECT_EQ(r.options.at("articulation"), "crisp");
}

TEST(StyleResolution, LayersInOrder) {
  // releaseMs climbs through the layers: the mod says 44, the preset of its "smooth" makes it 60,
  // a style that picks "natural" gets 30, and a style that sets 77 itself keeps 77. volumeDb is a
  // device key and must vanish even when it comes from the mod.
  const ModManifest mod = modWith({{"reverbWet", 0.3}, {"releaseMs", 44}, {"volumeDb", -9}},
                                  {{"reverb", "plate"}, {"articulation", "smooth"}});
  struct Row {
    const char* what;
    Params params;
    Options options;
    std::string key;
    std::variant<double, std::string, std::monostate> want;  // monostate: absent
  } rows[] = {
      {"mod parameter", {}, {}, "reverbWet", 0.3},
      {"mod option", {}, {}, "reverb", std::string("plate")},
      {"style option over the mod's", {}, {{"reverb", "cathedral"}}, "reverb", std::string("cathedral")},
      {"preset of the mod's choice over the mod's parameter", {}, {}, "releaseMs", 60.0},
      {"preset of the style's choice", {}, {{"articulation", "natural"}}, "releaseMs", 30.0},
      {"style parameter over its own preset", {{"releaseMs", 77}}, {{"articulation", "natural"}}, "releaseMs", 77.0},
      {"style parameter kept unclamped", {{"reverbWet", 700}}, {}, "reverbWet", 700.0},
      {"device parameter", {{"breathCC", 11}}, {}, "breathCC", std::monostate{}},
      {"device default of the mod", {}, {}, "volumeDb", std::monostate{}},
      {"unknown parameter", {{"nope", 1}}, {}, "nope", std::monostate{}},
      {"device option", {}, {{"toneKey", "Bb"}}, "toneKey", std::monostate{}},
      {"device option's preset", {}, {{"toneKey", "Bb"}}, "transpose", std::monostate{}},
      {"unlisted choice stays, no preset", {}, {{"articulation", "weird"}}, "articulation", std::string("weird")},
  };
  for (const auto& row : rows) {
    const ResolvedStyle r = resolveStyle(&mod, row.params, row.options);
    if (auto* d = std::get_if<double>(&row.want)) {
      ASSERT_TRUE(r.params.contains(row.key)) << row.what;
      EXPECT_EQ(r.params.at(row.key), *d) << row.what;
    } else if (auto* s = std::get_if<std::string>(&row.want)) {
      ASSERT_TRUE(r.options.contains(row.key)) << row.what;
      EXPECT_EQ(r.options.at(row.key), *s) << row.what;
    } else {
      // An absent key must be in neither map, so one that landed among the wrong kind is caught
      // too.
      EXPECT_FALSE(r.params.contains(row.key) || r.options.contains(row.key)) << row.what;
    }
  }
  // An unlisted choice sets no preset: the mod's parameter stays.
  EXPECT_EQ(resolveStyle(&mod, {}, {{"articulation", "weird"}}).params.at("releaseMs"), 44);
}

TEST(StyleResolution, ApplyingResetsThenAppliesAndKeepsDeviceKeys) {
  Config cfg;
  // volumeDb stands for the device keys that must survive, vibRate for the sound keys that must go
  // back to their default.
  cfg.set("volumeDb", -7);
  cfg.set("vibRate", 6.5);
  cfg.resetSound();
  EXPECT_EQ(cfg["endTaperMs"], 240);  // resetting alone takes the row's default
  // Set again because resetSound has just cleared it; without this the check below could not show
  // that applying a style resets by itself.
  cfg.set("vibRate", 6.5);
  // Resolving keeps 700 as it is; only the Config brings it down to the maximum.
  applyResolvedStyle(cfg, resolveStyle(nullptr, {{"reverbWet", 700}}, {}));
  EXPECT_EQ(cfg["endTaperMs"], 200);
  EXPECT_EQ(cfg["volumeDb"], -7);
  EXPECT_EQ(cfg["vibRate"], Config::def("vibRate")->def);
  EXPECT_EQ(cfg["reverbWet"], Config::def("reverbWet")->max);  // clamped on the way in
  // A choice the store refuses is dropped; no preset came with it.
  applyResolvedStyle(cfg, resolveStyle(nullptr, {}, {{"articulation", "bogus"}}));
  // The reset puts back the default articulation but not its preset, so endTaperMs is the row's
  // 240 here, not the 200 that resolving the default choice gives.
  EXPECT_EQ(cfg.option("articulation"), Config::optionDef("articulation")->def);
  EXPECT_EQ(cfg["endTaperMs"], 240);
}

}  // namespace
}  // namespace ondrel
