/*
 * Covers the choice of style and mod, what counts as a modified style, and the playing and
 * silencing of live phrases. A selection moves several things together: the parameters, the bank,
 * the active ids, the style remembered for each mod and the change log. The tests check that they
 * move as one, or that none of them moves when the selection fails. The panic tests read the
 * engine's event queue and its telemetry, so they see what reaches the instrument and not just
 * what the controller reports.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "common/atomic_file.h"
#include "common/json_read.h"
#include "model/style_store.h"
#include "core_fixture.h"
#include "engine/voice/sax.h"
#include "host/audio_host/audio_host.h"
#include "host/scheduler/scheduler.h"
#include "settings/config.h"
#include "support/audio_host_test_access.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::CoreFixture;
using ::testing::ElementsAre;

// Fails if op returns normally or if the message differs. An exception of another type is not
// caught here and ends the test as a failure.
void expectFailure(const std::function<void()>& op, const std::string& message) {
  try {
    op();
    ADD_FAILURE() << "no failure, expected " << message;
  } catch (const CoreError& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

TEST(Selection, SelectingTheActiveStyleReappliesIt) {
  CoreFixture f;
  auto core = f.started();
  core->setParams(Json{{"echoMix", 55}, {"volumeDb", -4}}, "ui");
  EXPECT_TRUE(core->styleModified());
  // Keeps the bank's pointer to show that selecting a style of the mod in use does not load the
  // bank again.
  const auto bank = core->bank();
  core->selectStyle("a3", "ui");
  EXPECT_EQ(core->cfg()["echoMix"], 30);
  EXPECT_EQ(core->cfg()["volumeDb"], -4);  // a device key stays
  EXPECT_FALSE(core->styleModified());
  EXPECT_EQ(core->bank(), bank);
  EXPECT_EQ(CoreFixture::lines(*core).back(), "Style → Alto 3");
}

TEST(Selection, AStyleOfAnotherModSwitchesTheBank) {
  CoreFixture f;
  auto core = f.started();
  // breathCC is a device key, so the value must survive the change of mod that follows.
  core->setParams(Json{{"breathCC", 11}}, "ui");
  const auto before = CoreFixture::lines(*core).size();
  core->selectStyle("t1", "agent");
  EXPECT_EQ(core->activeModId(), "tenor");
  EXPECT_EQ(core->activeStyleId(), "t1");
  EXPECT_EQ(core->cfg().option("articulation"), "smooth");
  EXPECT_EQ(core->cfg()["breathCC"], 11);
  EXPECT_EQ(core->lastStyle(), (std::map<std::string, std::string>{{"alto", "a3"}, {"tenor", "t1"}}));
  const auto lines = CoreFixture::lines(*core);
  // The lines from before the selection are skipped; of the two new ones the style comes first and
  // the mod second.
  EXPECT_THAT(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
              ElementsAre("Style → Tenor 1", "Dòng sax → Sax tenor"));
  const Json ref = core->styleRef();
  // The fixture gives tenor no short name, so mod_short falls back to the full name.
  EXPECT_EQ(ref, (Json{{"id", "t1"}, {"name", "Tenor 1"}, {"modified", false}, {"modId", "tenor"},
                       {"mod_name", "Sax tenor"}, {"mod_short", "Sax tenor"}}));
}

TEST(Selection, Failures) {
  CoreFixture f;
  // Both the mod with the unusable bank and the style of a mod that is not installed are written
  // before the start, so that the controller finds them when it loads.
  testing::ModBuilder(f.res / "mods", "broken").set("order", 3).set("name", "Sax hỏng").brokenBank()
      .file("styles/b1.json", testing::styleFile("b1", "B 1", 1)).write();
  f.tmp.write("data/support/styles/orphan.json", R"({"id": "orphan", "name": "O", "modId": "gone"})");
  auto core = f.started();
  core->setParams(Json{{"echoMix", 7}}, "ui");
  const auto lines = CoreFixture::lines(*core);
  expectFailure([&] { core->selectStyle("nope", "ui"); }, "không có style này");
  expectFailure([&] { core->selectStyle("orphan", "ui"); }, "style thuộc dòng sax chưa cài: gone");
  expectFailure([&] { core->selectStyle("b1", "ui"); }, "không nạp được bộ âm của Sax hỏng");
  expectFailure([&] { core->selectMod("zz", std::nullopt, "ui"); }, "không có dòng sax 'zz'");
  // a1 exists but belongs to alto, so asking for it together with tenor is refused and not
  // answered with another style.
  expectFailure([&] { core->selectMod("tenor", std::string("a1"), "ui"); }, "dòng sax Sax tenor chưa có style nào");
  // trySelectStyle() answers false for an unknown id and throws for a bank that does not load, so
  // callers need to handle both.
  EXPECT_FALSE(core->trySelectStyle("nope", "ui"));
  // A style that is there but whose bank does not load is no missing style.
  expectFailure([&] { core->trySelectStyle("b1", "ui"); }, "không nạp được bộ âm của Sax hỏng");
  // After all these failures the mod, the style, the unsaved echoMix of 7 and the log are as
  // before: a selection must not change anything until its bank is there.
  EXPECT_EQ(core->activeModId(), "alto");
  EXPECT_EQ(core->activeStyleId(), "a3");
  EXPECT_EQ(core->cfg()["echoMix"], 7);
  EXPECT_EQ(CoreFixture::lines(*core), lines);
  // The settings are saved with a delay, so the manual clock has to move on before the file can be
  // read.
  f.main.advance(std::chrono::seconds(2));
  const Json saved = Json::parse(readFile(f.settingsFile()).value());
  EXPECT_EQ(saved["mod"], "alto");
  EXPECT_EQ(saved["profile"], "a3");
}

TEST(Selection, SelectModChoosesAStyle) {
  CoreFixture f;
  auto core = f.started();
  core->selectMod("tenor", std::nullopt, "ui");
  EXPECT_EQ(core->activeStyleId(), "t1");  // no last, no default: the first
  core->selectStyle("t2", "ui");
  core->selectMod("alto", std::nullopt, "ui");
  // The start with a3 counts as a use, so alto already has a remembered style though none was
  // selected by hand.
  EXPECT_EQ(core->activeStyleId(), "a3");  // the last one used with alto
  core->selectMod("tenor", std::nullopt, "ui");
  EXPECT_EQ(core->activeStyleId(), "t2");
  core->selectMod("alto", std::string("a5"), "ui");
  EXPECT_EQ(core->activeStyleId(), "a5");
  // The remembered style deleted: the default style, then the first.
  Style mine("mine", "Mine");
  // Makes the style one of tenor's, so that selecting it replaces t2 as the style remembered
  // there. It is removed while alto is active, and the id left behind must then be passed over for
  // t1.
  mine.modId = "tenor";
  core->styles().put(mine);
  core->selectStyle("mine", "ui");
  core->selectStyle("a1", "ui");
  core->styles().remove("mine");
  core->selectMod("tenor", std::nullopt, "ui");
  EXPECT_EQ(core->activeStyleId(), "t1");
}

TEST(Selection, ModifiedComparesWithWhatTheStoreHolds) {
  CoreFixture f;
  f.tmp.write("data/support/styles/odd.json",
              R"({"id": "odd", "name": "Odd", "params": {"reverbWet": 700, "transpose": 1.5, "edge": 0.3333333},
                  "options": {"reverb": "bogus"}})");
  auto core = f.started();
  // The file holds values that cannot all stand as written, such as an unknown reverb choice.
  // Right after the selection the style must still count as unmodified, so the comparison cannot
  // go by the raw text of the file.
  core->selectStyle("odd", "ui");
  EXPECT_FALSE(core->styleModified());
  // The difference from 0.3333333 is 0.0000001, a tenth of the tolerance.
  core->setParams(Json{{"edge", 0.3333334}}, "ui");
  EXPECT_FALSE(core->styleModified());  // below a millionth
  core->setParams(Json{{"reverb", "plate"}}, "ui");
  EXPECT_TRUE(core->styleModified());
  // With no stored style there is nothing to compare with, so modified is false, and the reference
  // shows the id in place of a name.
  core->setActiveStyleId("deleted");
  EXPECT_FALSE(core->styleModified());
  EXPECT_EQ(core->styleRef()["name"], "deleted");
}

TEST(LivePhrases, PlayAndPanic) {
  CoreFixture f;
  auto core = f.started();
  // The bodies go from empty to a number far beyond any note and to values of the wrong type;
  // play() has to cope with each without throwing.
  for (Json body : {Json::object(), Json{{"phrase", "Scale"}}, Json{{"phrase", "note"}, {"note", 1e300}},
                    Json{{"phrase", "note"}, {"note", "60"}, {"breath", true}}})
    core->play(body);  // never fails
  EXPECT_TRUE(core->scheduler().busy());
  core->setParams(Json{{"breathCC", 11}}, "ui");
  core->panic();
  EXPECT_FALSE(core->scheduler().busy());
}


// What panic leaves in the engine that receives input: the breath zeroed on the
// controller in use (so the voice takes it as breath), then all notes off,
// then the controllers that move pitch or tone back at rest.
TEST(LivePhrases, PanicZeroesTheBreathInUseThenSilences) {
  struct Row {
    double breathCC;
    EvKind kind;
    int controller;
  };
  // The setting picks the message: 11 gives controller 11, -1 falls back to controller 2, and 128
  // stands for channel pressure and not for a controller.
  for (const Row& row : {Row{11, EvKind::cc, 11}, Row{-1, EvKind::cc, 2}, Row{128, EvKind::pressure, 0}}) {
    SCOPED_TRACE(row.breathCC);
    CoreFixture f;
    auto core = f.started();
    core->setParams(Json{{"breathCC", row.breathCC}}, "ui");
    auto sax = AudioHostTestAccess::input(core->host());
    ASSERT_NE(sax, nullptr);
    // Empties the queue of what the start and setParams() left, so that got[0] below is the first
    // event of panic().
    while (sax->events.pop(INT64_MAX)) {
    }
    core->panic();
    std::vector<Ev> got;
    while (auto e = sax->events.pop(INT64_MAX)) got.push_back(*e);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0].kind, row.kind);
    if (row.kind == EvKind::cc) {
      EXPECT_EQ(got[0].a, row.controller);
    }
    // A controller event has its value in b, while a pressure event has it in a.
    EXPECT_EQ(row.kind == EvKind::cc ? got[0].b : got[0].a, 0);
    EXPECT_EQ(got[1].kind, EvKind::cc);
    // Controller 123 is MIDI all notes off. It comes after the breath, and the bend after it goes
    // to 8192, the centre of the 14-bit range.
    EXPECT_EQ(got[1].a, 123);
    EXPECT_EQ(got[2], (Ev{0, EvKind::bend, 0, 8192}));
    // Overblow rests unless channel pressure is the breath (zeroed first).
    const bool overblow = std::any_of(got.begin() + 2, got.end(), [](const Ev& e) { return e.kind == EvKind::pressure; });
    EXPECT_EQ(overblow, row.kind == EvKind::cc);
  }
}

// A bend, the bite and an octave key held when the player panics would leave
// the next notes far off pitch: panic takes them back to rest, so the next
// note plays where it should.
TEST(LivePhrases, PanicLeavesTheInstrumentPlayable) {
  CoreFixture f;
  auto core = f.started();
  core->setParams(Json{{"biteCC", 1}, {"fnKey1", "octUp"}, {"fnElev", "sharp"}}, "ui");
  AudioHost& host = core->host();
  for (const Ev& held : {Ev{0, EvKind::bend, 0, 2731}, Ev{0, EvKind::cc, 1, 120}, Ev{0, EvKind::cc, 80, 127},
                         Ev{0, EvKind::cc, 110, 127}, Ev{0, EvKind::pressure, 90, 0}, Ev{0, EvKind::cc, 65, 127}}) {
    host.midiEvent(held);
  }
  // The events wait in a queue until the engine renders, so the telemetry shows them only after a
  // block; the same holds after panic().
  f.device->renderFrames(512);
  const auto tele = host.liveTelemetry();
  // 2731 is 5461 below the centre of 8192, two thirds of the way down; -1600 cents therefore means
  // a full range of 24 semitones.
  ASSERT_NEAR(tele->get(TL::bendCents), -1600, 1) << "a bend of 16 semitones down";
  // The octave key adds 12 semitones and the sharp 1.
  ASSERT_EQ(tele->get(TL::fnSemis), 13);

  core->panic();
  f.device->renderFrames(512);
  EXPECT_EQ(tele->get(TL::bendCents), 0);
  EXPECT_EQ(tele->get(TL::fnSemis), 0);
  EXPECT_EQ(tele->get(TL::bite), 0);
  EXPECT_EQ(tele->get(TL::overblow), 0);
}

}  // namespace
}  // namespace ondrel
