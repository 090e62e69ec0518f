/*
 * Follows parameter values through the controller: how they are shown, set, logged, reset and
 * listed in the document for clients. Most tests start from the fixture's style a3, where echoMix
 * is 30 and reverbWet is 20, and compare the reply, the configuration and the change log after
 * each call. A recurring point is the split between keys that belong to a style, such as echoMix,
 * and device keys, such as tuneA4, which a style does not carry.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "engine/bank/bank.h"
#include "host/audio_host/audio_host.h"
#include "settings/config.h"

namespace ondrel {
namespace {

using testing::CoreFixture;
using testing::FakeMidiSystem;
using ::testing::ElementsAre;

// Whole numbers lose their decimals, others get two, and -0.0 loses its sign. A string that is a
// known choice shows its label, and an unknown one shows as it is. Booleans, a JSON null and a
// null pointer give a question mark.
TEST(Parameters, Show) {
  struct Row {
    Json value;
    std::string want;
  } rows[] = {
      {3, "3"},           {-12.0, "-12"},   {440, "440"},    {0.35, "0.35"}, {-6.5, "-6.50"},
      {0.333333, "0.33"}, {-0.0, "0"},      {2.5, "2.50"},   {"largeHall", "Hội trường lớn"},
      {"growl", "Gào (growl)"}, {"free-id", "free-id"}, {true, "?"}, {nullptr, "?"},
  };
  for (const Row& r : rows) EXPECT_EQ(AppCore::show(&r.value), r.want) << r.value.dump();
  EXPECT_EQ(AppCore::show(nullptr), "?");
}

TEST(Parameters, SetParamsAppliesLogsAndReplies) {
  CoreFixture f;
  auto core = f.started();
  auto lines = [&] { return CoreFixture::lines(*core); };

  // The reply lists the value as applied although it was 0 already; the log stays empty because
  // nothing changed.
  Json reply = core->setParams(Json{{"volumeDb", 0}}, "ui");  // unchanged
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["applied"], (Json{{"volumeDb", 0.0}}));
  EXPECT_TRUE(lines().empty());

  // Rounding differs by place: 0.333333 becomes 0.3333 in the reply and 0.33 in the log line.
  reply = core->setParams(Json{{"echoMix", 0.333333}}, "ui");
  EXPECT_EQ(reply["applied"]["echoMix"], 0.3333);
  EXPECT_EQ(lines().back(), "Tiếng vọng (echo): 30 → 0.33");

  // Good and bad keys in one call: the good ones are applied and logged, the bad ones come back
  // with a reason, and a single rejection is enough to make ok false.
  reply = core->setParams(Json{{"transpose", 2}, {"nope", 1}, {"volumeDb", -3}, {"reverb", "bad"}}, "agent");
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["rejected"]["nope"], "không có tham số này");
  EXPECT_TRUE(reply["rejected"]["reverb"].get<std::string>().starts_with("giá trị hợp lệ: "));
  EXPECT_EQ(core->cfg()["volumeDb"], -3);
  const auto log = core->log().since(0)["entries"];
  EXPECT_EQ(log[log.size() - 2]["what"], "Dịch giọng: 0 → 2");
  EXPECT_EQ(log.back()["what"], "Âm lượng: 0 → -3");
  EXPECT_EQ(log.back()["source"], "agent");

  // An option whose preset changes parameters: those lines show their old
  // values too.
  reply = core->setParams(Json{{"noises", "close"}}, "ui");
  EXPECT_EQ(reply["applied"]["keyNoiseDb"], -15);
  // The option's own line and the three parameters it moves are the last four lines; their order
  // is left open.
  const auto all = lines();
  EXPECT_THAT(std::vector<std::string>(all.end() - 4, all.end()),
              ::testing::UnorderedElementsAre("Tiếng phím & hơi thở: Tự nhiên → Mic gần · rõ phím",
                                              "Tiếng phím: -29 → -15", "Tiếng hít hơi: -38 → -33",
                                              "Tiếng gió đầu nốt: -44 → -38"));

  // A non-object applies nothing.
  reply = core->setParams(Json::array({1}), "ui");
  EXPECT_EQ(reply["applied"], Json::object());
}

TEST(Parameters, DeviceKeysGoToTheAccountAndLocalControlToTheInstrument) {
  CoreFixture f;
  f.opts.test = false;
  f.midiSystem->setSources({FakeMidiSystem::source(7, "Lumaro EWI", "usb")});
  auto core = f.started();
  // echoMix belongs to the style, so the account hears nothing of it; tuneA4 is part of the
  // device's setup and is reported once.
  core->setParams(Json{{"echoMix", 12}}, "ui");
  EXPECT_EQ(f.account->setupCount(), 0);
  core->setParams(Json{{"tuneA4", 442}}, "ui");
  EXPECT_EQ(f.account->setupCount(), 1);

  // Forgets what the start sent, so that front() is the message caused by this change.
  f.midiSystem->clearSent();
  core->setParams(Json{{"localOff", 1}}, "ui");
  f.main.runPending();
  auto sent = f.midiSystem->sent();
  ASSERT_FALSE(sent.empty());
  // Controller 122 is MIDI local control, where 0 means off and 127 on. The parameter runs the
  // other way round: localOff 1 sends 0, and localOff 0 sends 127.
  EXPECT_EQ(sent.front().bytes, (std::vector<std::uint8_t>{0xB0, 122, 0}));
  f.midiSystem->clearSent();
  core->setParams(Json{{"localOff", 0}}, "ui");
  f.main.runPending();
  sent = f.midiSystem->sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().bytes, (std::vector<std::uint8_t>{0xB0, 122, 127}));
}

TEST(Parameters, BufferSizeInTestModeLeavesTheDeviceAlone) {
  CoreFixture f;
  auto core = f.started();
  // The new size is whichever of 256 and 512 is not in use, so the call is a real change and an
  // untouched device proves something.
  const unsigned frames = f.device->bufferFrames();
  core->setParams(Json{{"bufferFrames", frames == 256 ? 512 : 256}}, "ui");
  f.main.runPending();
  EXPECT_EQ(f.device->bufferFrames(), frames);
  EXPECT_EQ(core->cfg()["bufferFrames"], frames == 256 ? 512 : 256);
}

TEST(Parameters, ResetToTheActiveStyle) {
  CoreFixture f;
  auto core = f.started();
  core->setParams(Json{{"echoMix", 50}, {"tuneA4", 445}, {"reverbWet", 40}}, "ui");
  // Only the named keys go back: echoMix to the style's 30 and tuneA4, which the style does not
  // set, to 440. reverbWet keeps its 40.
  core->resetParams(std::vector<std::string>{"echoMix", "tuneA4"}, "ui");
  EXPECT_EQ(core->cfg()["echoMix"], 30);
  EXPECT_EQ(core->cfg()["tuneA4"], 440);
  EXPECT_EQ(core->cfg()["reverbWet"], 40);
  EXPECT_EQ(CoreFixture::lines(*core).back(), "Đặt lại: Tiếng vọng (echo), Cao độ chuẩn A4");

  // An empty list is not the same as no list: it resets nothing and logs the bare heading, while
  // nullopt below resets to the whole style.
  core->resetParams(std::vector<std::string>{}, "ui");
  EXPECT_EQ(CoreFixture::lines(*core).back(), "Đặt lại: ");
  EXPECT_EQ(core->cfg()["reverbWet"], 40);

  core->resetParams(std::nullopt, "ui");
  EXPECT_EQ(core->cfg()["reverbWet"], 20);
  EXPECT_EQ(CoreFixture::lines(*core).back(), "Đặt lại theo bản sax Alto 3");
  EXPECT_FALSE(core->styleModified());

  // Without an active style in the store nothing happens.
  core->setActiveStyleId("gone");
  const auto count = CoreFixture::lines(*core).size();
  core->resetParams(std::nullopt, "ui");
  EXPECT_EQ(CoreFixture::lines(*core).size(), count);
}

TEST(Parameters, ParamsDocument) {
  CoreFixture f;
  auto core = f.started();
  core->setParams(Json{{"echoMix", 12.345678}}, "ui");
  const Json doc = core->paramsJSON();
  EXPECT_EQ(doc["mod"], "alto");
  ASSERT_EQ(doc["params"].size(), Config::defs().size());
  ASSERT_EQ(doc["options"].size(), Config::optionDefs().size());
  // These stay null if the key is not in the document, so a missing entry fails the checks further
  // down.
  Json echo, tune, vib, display;
  for (const auto& p : doc["params"]) {
    if (p["key"] == "echoMix") echo = p;
    if (p["key"] == "tuneA4") tune = p;
  }
  for (const auto& o : doc["options"]) {
    if (o["key"] == "vibStyle") vib = o;
    if (o["key"] == "noteDisplay") display = o;
  }
  EXPECT_EQ(echo["value"], 12.3457);
  // \"default\" is what a reset gives under the active style, 30 for a3; \"factory\" is the value
  // without a style.
  EXPECT_EQ(echo["default"], 30);  // the style's
  EXPECT_EQ(echo["factory"], 0);
  EXPECT_EQ(echo["kind"], "number");
  EXPECT_EQ(echo["profile_scoped"], true);
  EXPECT_EQ(tune["profile_scoped"], false);
  for (const char* key : {"label", "group", "level", "min", "max", "step", "unit", "help"}) EXPECT_TRUE(echo.contains(key)) << key;
  // The test bank's vibrato sets decide which styles are offered.
  std::set<std::string> offered;
  for (const auto& c : vib["choices"]) offered.insert(c["value"]);
  // The bank may hold sets that are no choice of vibStyle; choiceIndex() is negative for those,
  // and they are left out before the two sets are compared.
  std::set<std::string> sets;
  for (const auto& [name, traj] : core->bank()->vibSets())
    if (Config::optionDef("vibStyle")->choiceIndex(name) >= 0) sets.insert(name);
  EXPECT_EQ(offered, sets);
  // The label is made for the active mod, from the short name \"Alto\" and the key E♭ that the
  // fixture gives it. The flag makes the test fail if the choice is absent, since the loop would
  // then check nothing.
  bool eb = false;
  for (const auto& c : display["choices"])
    if (c["value"] == "eb") {
      eb = true;
      EXPECT_EQ(c["label"], "Nốt viết cho sax Alto (E♭)");
    }
  EXPECT_TRUE(eb);
}

}  // namespace
}  // namespace ondrel
