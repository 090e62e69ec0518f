/*
 * Checks the JSON documents a core builds about its styles and mods. A test starts a core from the
 * shared fixture, moves it with selectStyle, setParams or a direct write to the style store, and
 * then reads the documents back. Two routes describe the same state, stylesJSON and
 * profilesRouteJSON, so some expectations are made on both.
 */
#include <gtest/gtest.h>

#include "common/json_read.h"
#include "model/style_store.h"
#include "core_fixture.h"

namespace ondrel {
namespace {

using testing::CoreFixture;

// Keeps the list's order and any repeats, so comparing the result pins the order as well as the
// members.
std::vector<std::string> ids(const Json& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s["id"].get<std::string>());
  return out;
}

TEST(StyleDocuments, ListsFollowTheModAskedFor) {
  CoreFixture f;
  auto core = f.started();
  core->selectStyle("a2", "ui");

  const Json own = core->stylesJSON(std::nullopt);
  EXPECT_EQ(own["mod"], "alto");
  EXPECT_EQ(own["active"], "a2");
  EXPECT_EQ(own["active_mod"], "alto");
  EXPECT_EQ(ids(own["styles"]), (std::vector<std::string>{"a1", "a2", "a3", "a4", "a5"}));
  for (const auto& s : own["styles"]) {
    EXPECT_EQ(s["active"], s["id"] == "a2");
    EXPECT_EQ(s["mod_name"], "Sax alto");
    EXPECT_FALSE(s.contains("params"));
  }

  // "all" spans both mods: the five styles of alto and the two of tenor make seven.
  const Json all = core->stylesJSON("all");
  EXPECT_EQ(all["mod"], "all");
  EXPECT_EQ(all["styles"].size(), 7u);

  // An unknown mod is no error: its id is echoed and the list is an empty array, not null.
  const Json none = core->stylesJSON("nobody");
  EXPECT_EQ(none["mod"], "nobody");
  EXPECT_EQ(none["styles"], Json::array());

  // The flag chooses the scope: false gives the active mod's five styles, true gives all seven.
  const Json older = core->profilesRouteJSON(false);
  EXPECT_EQ(older["mod"], "alto");
  EXPECT_EQ(ids(older["profiles"]).size(), 5u);
  EXPECT_EQ(core->profilesRouteJSON(true)["profiles"].size(), 7u);
}

TEST(StyleDocuments, ModifiedUntilTheStyleIsSelectedAgain) {
  CoreFixture f;
  auto core = f.started();
  core->selectStyle("a1", "ui");
  EXPECT_FALSE(core->stylesJSON(std::nullopt)["modified"]);
  core->setParams(Json{{"echoMix", 77}}, "ui");
  EXPECT_TRUE(core->stylesJSON(std::nullopt)["modified"]);
  EXPECT_TRUE(core->profilesRouteJSON(false)["modified"]);
  // Selecting the style that is already active still reloads it, which is what clears the flag.
  core->selectStyle("a1", "ui");
  EXPECT_FALSE(core->profilesRouteJSON(false)["modified"]);
}

TEST(StyleDocuments, AStyleOfAMissingModShowsItsOwnModId) {
  CoreFixture f;
  auto core = f.started();
  Style lost("lost", "Lost");
  lost.modId = "soprano";
  lost.params["echoMix"] = 3;
  // Written straight into the store, because createStyle refuses a mod it does not know.
  core->styles().put(lost);
  const Json doc = core->styleJSON(*core->styles().get("lost"), true);
  EXPECT_EQ(doc["mod_name"], "soprano");
  EXPECT_EQ(doc["active"], false);
  EXPECT_EQ(doc["params"]["echoMix"], 3);
}

TEST(StyleDocuments, ModsCountStylesAndRememberTheLastOne) {
  CoreFixture f;
  auto core = f.started();
  core->selectStyle("a4", "ui");
  Json doc = core->modsJSON();
  EXPECT_EQ(doc["active"], "alto");
  ASSERT_EQ(doc["mods"].size(), 2u);
  const Json& alto = doc["mods"][0];
  const Json& tenor = doc["mods"][1];
  EXPECT_EQ(alto["id"], "alto");
  EXPECT_EQ(alto["styles"], 5);
  EXPECT_EQ(alto["active"], true);
  EXPECT_EQ(alto["last_style"], "a4");
  EXPECT_EQ(tenor["styles"], 2);
  EXPECT_EQ(tenor["active"], false);
  // Tenor has not been selected yet, so its last style is null.
  EXPECT_TRUE(tenor["last_style"].is_null());

  core->selectStyle("t2", "ui");
  doc = core->modsJSON();
  EXPECT_EQ(doc["mods"][0]["active"], false);
  EXPECT_EQ(doc["mods"][1]["active"], true);
  EXPECT_EQ(doc["mods"][1]["last_style"], "t2");
}

}  // namespace
}  // namespace ondrel
