/*
 * Follows a style from its JSON to a finished wave file. styleValues sifts the document,
 * styleConfig lays the style and a few device values over the defaults, and renderThroughStyle
 * turns events into a file with that result. The render tests compare whole files byte for byte,
 * so they rest on rendering being deterministic.
 */
#include "common/json_read.h"
#include "takes/render/style_render.h"

#include <gtest/gtest.h>

#include "model/core_error.h"
#include "engine/events/event_list.h"
#include "engine/phrases/phrases.h"
#include "takes/render_fixture.h"
#include "settings/config.h"

namespace ondrel {
namespace {

using testing::fileBytes;
using testing::RenderFixture;

TEST(StyleValues, KeepsNumbersOfParamsAndTextsOfOptions) {
  const Json doc = Json::parse(R"({"params": {"volumeDb": -3, "vibDepth": "0.5", "x": true, "y": null},
                                   "options": {"reverb": "plate", "articulation": 2}})");
  const StyleValues v = styleValues(doc);
  // The text "0.5" and the null are dropped, while true counts as the number 1. Among the options
  // the number 2 is dropped in the same way.
  EXPECT_EQ(v.params, (std::map<std::string, double>{{"volumeDb", -3}, {"x", 1}}));
  EXPECT_EQ(v.options, (std::map<std::string, std::string>{{"reverb", "plate"}}));
  // Missing sections, sections of the wrong type and a document that is no object all give empty
  // maps instead of an error.
  for (const char* text : {R"({})", R"({"params": [1], "options": "x"})", R"([])"}) {
    const StyleValues none = styleValues(Json::parse(text));
    EXPECT_TRUE(none.params.empty() && none.options.empty()) << text;
  }
}

TEST(StyleConfig, OnlyRenderDeviceKeysOfTheDeviceValuesApply) {
  // The style sets releaseMs to 180 and the device offers 999, so the 180 read back shows that the
  // device value is not applied.
  const ResolvedStyle style{{{"releaseMs", 180}}, {}};
  const auto cfg = styleConfig(style, Json{{"transpose", 5},
                                           {"monitorVolume", 0.1},
                                           {"bufferFrames", 512},
                                           {"releaseMs", 999},
                                           {"reverbWet", 0.9}});
  const Config defaults;
  EXPECT_EQ(cfg->value("transpose"), 5);
  EXPECT_EQ(cfg->value("releaseMs"), 180);
  EXPECT_EQ(cfg->value("monitorVolume"), defaults.value("monitorVolume"));
  EXPECT_EQ(cfg->value("bufferFrames"), defaults.value("bufferFrames"));
  EXPECT_EQ(cfg->value("reverbWet"), defaults.value("reverbWet"));
}

TEST(RenderThroughStyle, EqualInputsGiveEqualAudioAndOtherDeviceKeysChangeNothing) {
  RenderFixture f;
  f.addStyle("s", "micro", {{"reverbWet", 0.2}});
  const auto style = *f.store->get("s");
  const auto events = toEvents(noteEvents(61, 0.7, 0.6), 48000);
  const auto render = [&](const std::string& name, const Json& device) {
    const auto out = f.tmp / name;
    renderThroughStyle(f.services(), events.events, events.seconds, style, device, out);
    return fileBytes(out);
  };
  const std::string plain = render("a.wav", Json::object());
  // Two silent files would also be equal, so the comparisons below mean something only if this one
  // has sound.
  EXPECT_GT(testing::peakOf(f.tmp / "a.wav"), 0.01);
  EXPECT_TRUE(render("b.wav", Json::object()) == plain);
  EXPECT_TRUE(render("c.wav", Json{{"monitorVolume", 0}, {"bufferFrames", 64}, {"reverbWet", 0}}) == plain);
  EXPECT_TRUE(render("d.wav", Json{{"transpose", 7}}) != plain);
}

TEST(RenderThroughStyle, AStyleWhoseModCannotPlayFails) {
  RenderFixture f;
  testing::ModBuilder(f.mods, "soon").set("status", "coming_soon").write();
  // The catalog was built before "soon" was written and has to read the folder again to know it.
  f.catalog->reload();
  f.addStyle("gone", "nowhere");
  f.addStyle("later", "soon");
  for (const char* id : {"gone", "later"}) {
    const auto style = *f.store->get(id);
    const auto out = f.tmp / "x.wav";
    try {
      renderThroughStyle(f.services(), {}, 1.0, style, Json::object(), out);
      FAIL() << id;
    } catch (const CoreError& e) {
      EXPECT_EQ(std::string(e.what()), "dòng sax của style 'Style " + std::string(id) + "' chưa có bộ âm");
    }
    // The refusal must leave no file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
}  // namespace ondrel
